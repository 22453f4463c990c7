#include "main_window/frmMain.h"

#include "audition/Audition.h"
#include "common/Conversions.h"
#include "file_ops/FileOperations.h"
#include "file_ops/TargetFolders.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/FolderWatch.h"
#include "platform/files/Paths.h"
#include "settings/WindowPlacement.h"
#include "volume/clsVolume.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <sys/resource.h>

namespace sonivane {

frmMain::frmMain(frmMainServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    CreateControls();
    Form_Load();
}

frmMain::~frmMain() {
    qApp->removeEventFilter(this);
    if (!unloaded_)
        Form_QueryUnload();
}

int frmMain::PixelsX(double twips) const {
    return CInt(twips / TwipsPerPixelX);
}
int frmMain::PixelsY(double twips) const {
    return CInt(twips / TwipsPerPixelY);
}

void frmMain::Form_Load() {
    // Twips per pixel were read before the controls were placed (CreateControls).
    // The slider knobs; they are placed once the mixer's lines are known, below.
    SliderDraw(picTmp);
    ProgressStripSetup();
    CreateButtonRows();
    AppPath = services_.appFolder;
    AddTrailingSeparator(AppPath);
    IniFile = services_.settingsFile.isEmpty() ? AppPath + QStringLiteral("Sonivane.ini")
                                               : services_.settingsFile;
    PlacesWindows = PlatformPlacesWindows(QGuiApplication::platformName());
    ReadSettings();
    SetUpActions();
    // Without a folder from the command line or a saved one the panes show the working
    // folder; read only once, since a folder of 100,000 files takes a while.
    if (!services_.startFolder.isEmpty())
        OpenStartArguments();
    else if (Dir1->Path().isEmpty())
        Dir1->setPath(WorkingFolder());
    // The mixer (started in CreateControls) has opened meanwhile, as a rule: the wait for
    // it comes last, so that reading the settings and the folder need not wait for it.
    Sliders->Volume()->WaitForLines();
    SliderSetup();
    WatchSettings();
    SetProcessPriority(-5);
    // The keys go to the files from the start. The drive list, first in the tab order,
    // would take the first Down for a change of drive and leave the folder. On its way in
    // the list makes its first file current, without selecting or playing it.
    File1->setFocus(Qt::ActiveWindowFocusReason);
    // Mixer notifications reach picNotify as posted key presses; nothing to install.
    qApp->installEventFilter(this);
}

void frmMain::Form_QueryUnload() {
    if (unloaded_)
        return;
    unloaded_ = true;
    hide();
    player_->Close();
    Timer1->stop();
    folderWatch_->Stop();
    rereadLater_->stop();
    // The last save is this one, whatever a pending one would have written.
    if (settings_)
        settings_->Stop();
    audition_->Stop();
    SaveSettings();
    // The mixer component is released with the window.
    Sliders->CloseMixer();
}

void frmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Reading the icon's and the cursor's images takes milliseconds; the window shows first.
    if (painted_)
        return;
    painted_ = true;
    QTimer::singleShot(0, this, [this] { AfterFirstPaint(); });
}

void frmMain::AfterFirstPaint() {
    QIcon icon(QStringLiteral(":/sonivane-48.png"));
    icon.addFile(QStringLiteral(":/sonivane-256.png"));
    setWindowIcon(icon);
    lblHomepage->setCursor(QCursor(QPixmap(QStringLiteral(":/H.xpm")), 8, 1));
    // The analysis of the first folder waited for the window to show.
    audition_->AnalyseFolder();
}

void frmMain::closeEvent(QCloseEvent* event) {
    // Closing in the middle of a move would save and release what the move still uses.
    if (OperationRunning()) {
        closeHeld_ = true;
        event->ignore();
        return;
    }
    Form_QueryUnload();
    event->accept();
}

void frmMain::cmdClose_Click() {
    close();
}

void frmMain::lblHomepage_Click() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A failure is logged where it happens; the label has nothing more to say.
    if (services_.links)
        (void)services_.links->Open(QUrl(QStringLiteral("http://") + lblHomepage->text()));
    QThread::msleep(300);
    QApplication::restoreOverrideCursor();
}

void frmMain::SetProcessPriority(int niceValue) {
    // Raising the priority needs privileges most users lack; failure is expected and ignored.
    errno = 0;
    (void)::setpriority(PRIO_PROCESS, 0, niceValue);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (HoldInput(watched, event))
        return true;
    if (watched == lblHomepage && event->type() == QEvent::MouseButtonRelease) {
        lblHomepage_Click();
        return true;
    }
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
        return KeyPreview(watched, static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

} // namespace sonivane
