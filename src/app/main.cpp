#include "main_window/frmMain.h"
#include "platform/desktop/QtDialogs.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonivane"));
    QApplication::setQuitOnLastWindowClosed(true);

    auto services = sonivane::frmMainServices::Linux();
    auto* dialogs = static_cast<sonivane::QtDialogs*>(services.dialogs.get());
    sonivane::frmMain window(std::move(services));
    dialogs->setMainWindow(&window);
    window.show();
    // Keys reach the window at once, also on a desktop without a window manager.
    window.activateWindow();
    return app.exec();
}
