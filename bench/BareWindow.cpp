// The yardstick of the start-up benchmark: a bare Qt Widgets window of Sonivane's size
// with one label, which says "window exposed" on stderr once it is on the screen, as
// Sonivane does with sonivane.app debug output on.
#include <QApplication>
#include <QLabel>
#include <QWindow>
#include <cstdio>

namespace {

class ExposeLog : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            std::fputs("window exposed\n", stderr);
            std::fflush(stderr);
            watched->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setFixedSize(488, 632);
    auto* label = new QLabel(QStringLiteral("A bare window"), &window);
    label->move(8, 8);
    ExposeLog log;
    window.winId();
    window.windowHandle()->installEventFilter(&log);
    window.show();
    return app.exec();
}
