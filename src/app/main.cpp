#include "app/CommandLine.h"
#include "app/DesktopServices.h"
#include "app/SignalPipe.h"
#include "main_window/frmMain.h"
#include "platform/desktop/FontWarmUp.h"
#include "platform/desktop/QtDialogs.h"
#include "platform/log/LogCategories.h"
#include "platform/log/QtMediaLog.h"
#include "platform/media/MediaLog.h"
#include "platform/mixer/AlsaMixer.h"
#include "version/Version.h"
#include "volume/clsVolume.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void Print(std::FILE* stream, const QByteArray& text) {
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
}

// Says once that the window is on the screen (debug output of sonivane.app), for the
// start-up benchmark.
class ExposeLog : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            qCDebug(lcApp, "window exposed");
            watched->removeEventFilter(this);
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    // --help, --version and a wrong option need no display.
    const std::vector<const char*> ours = sonivane::WithoutQtOptions(argc, argv);
    if (sonivane::AsksOnlyForText(int(ours.size()), ours.data())) {
        const sonivane::CommandLine cl = sonivane::ParseCommandLine(int(ours.size()), ours.data());
        for (const QByteArray& line : cl.errors)
            Print(stderr, line + '\n');
        Print(stdout, cl.output);
        return cl.action == sonivane::CommandLine::Action::Fail ? 2 : 0;
    }

    // Both take a while and need no display: they go on while Qt connects to it.
    sonivane::FontWarmUp fonts;
    std::unique_ptr<sonivane::AlsaMixer> mixer = sonivane::clsVolume::StartMixer();
    QApplication app(argc, argv); // takes out Qt's own options such as -platform
    QApplication::setApplicationName(QStringLiteral("Sonivane"));
    QApplication::setApplicationVersion(QStringLiteral(SONIVANE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(SONIVANE_APP_ID));
    QApplication::setQuitOnLastWindowClosed(true);

    sonivane::CommandLine cl = sonivane::ParseCommandLine(argc, argv);
    if (cl.action != sonivane::CommandLine::Action::Fail)
        sonivane::ResolveStartPaths(cl);
    for (const QByteArray& line : cl.errors)
        Print(stderr, line + '\n');
    if (cl.action == sonivane::CommandLine::Action::Fail)
        return 2;

    sonivane::QtMediaLog mediaLog;
    const sonivane::InstallMediaLog installMediaLog(mediaLog);

    // A signal to end, or the desktop logging out, ends the program the way Close does:
    // the sound is closed and the settings are saved (Form_QueryUnload), exit code 0.
    // The handlers are in place before the window starts, since starting may already
    // play a file or wait in a message box; a signal then ends the program right after.
    sonivane::frmMain* window = nullptr;
    bool endRequested = false;
    const auto endLikeClose = [&window, &endRequested] {
        endRequested = true;
        if (!window) {
            // A message box of the start, such as a file that cannot play, ends first.
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
            return;
        }
        window->close();
        QCoreApplication::quit();
    };
    sonivane::SignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP});
    if (!signalPipe.ok())
        std::fprintf(stderr, "sonivane: cannot handle signals: %s\n",
                     std::strerror(signalPipe.error()));
    QObject::connect(&signalPipe, &sonivane::SignalPipe::received, &app, endLikeClose);
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app,
        [&endLikeClose](QSessionManager&) { endLikeClose(); }, Qt::DirectConnection);

    sonivane::DesktopServices desktop = sonivane::AssembleDesktopServices();
    desktop.services.startFolder = cl.startFolder;
    desktop.services.startFiles = cl.startFiles;
    desktop.services.mixer = std::move(mixer);
    fonts.Wait(); // the window's first text measure would read the fonts a second time
    sonivane::frmMain mainWindow(std::move(desktop.services));
    desktop.dialogs->setMainWindow(&mainWindow);
    window = &mainWindow;
    if (endRequested) {
        mainWindow.close();
        return 0;
    }

    ExposeLog exposeLog;
    if (lcApp().isDebugEnabled()) {
        mainWindow.winId();
        mainWindow.windowHandle()->installEventFilter(&exposeLog);
    }
    mainWindow.show();
    // Keys reach the window at once, also on a desktop without a window manager.
    mainWindow.activateWindow();
    // The first turn of the event loop: the window is up and answers.
    QTimer::singleShot(0, &app, [] { qCDebug(lcApp, "window up"); });
    return app.exec();
}
