#pragma once

#include "actions/ActionHandlers.h"
#include "actions/KeyBindings.h"
#include "main_window/KeyPresses.h"
#include "platform/Dialogs.h"
#include "platform/InputState.h"
#include "platform/LinkOpener.h"
#include "platform/VolumeList.h"
#include "platform/media/MediaChannel.h"
#include "platform/mixer/AlsaMixer.h"
#include "playback/FilePlayer.h"
#include "settings/Settings.h"
#include "settings/SettingsValues.h"
#include "volume/VolumeSliders.h"

#include <QKeyEvent>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class QCheckBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileSystemWatcher;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

namespace sonivane {

class Analyzer;
class Audition;
class AuditionStrip;
class DriveList;
class FileOperations;
class FolderWatch;
class FileList;
class FolderList;
class LineControl;
class ProfileFile;
class NotifyBox;
class SliderKnob;
class TargetFolders;

// The operating-system services the window uses, as interfaces only. The program puts
// the real ones together (app/DesktopServices.h); tests replace the ones that wait for a
// person.
struct frmMainServices {
    std::unique_ptr<MediaChannel> media;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<VolumeList> volumes;
    std::unique_ptr<InputState> input;
    std::unique_ptr<LinkOpener> links; // none: the home-page link does nothing
    // The mixer, opening since the program started (none: the window starts opening it).
    std::unique_ptr<AlsaMixer> mixer;
    QString appFolder;    // folder of the program file
    QString settingsFile; // the settings file (empty: Sonivane.ini in appFolder)
    // Where the analyses of files are kept (empty: cacheFolder/ of
    // appFolder). Never beside the user's files.
    QString cacheFolder;
    QString stateFolder; // the heard marks (empty: state/ of appFolder)
    // From the command line: a folder that wins over the saved one for this start, and
    // names of files in it to select and play one after another.
    QString startFolder;
    QStringList startFiles;
};

// The program's only window. Its record holds every piece of state that outlives an
// event; its handlers hold the program's logic. The handlers of each feature live in
// the folder of that feature (playback/, file_ops/, volume/, settings/).
class frmMain : public QWidget, public SettingsValues {
    Q_OBJECT

public:
    explicit frmMain(frmMainServices services, QWidget* parent = nullptr);
    ~frmMain() override;

    // ---- Window record ----
    QString AppPath;
    QString IniFile;
    bool SuppressClick = false;
    bool UpdatingScroll = false;
    std::int32_t LastSeekValue = 0;
    // The volume sliders and the mixer behind them, from start-up to shut-down.
    std::unique_ptr<VolumeSliders> Sliders;
    std::int32_t TwipsPerPixelX = 15;
    std::int32_t TwipsPerPixelY = 15;
    // The six target folders, and the file operations with their undo (FileCommands.cpp).
    std::unique_ptr<TargetFolders> Targets;
    std::unique_ptr<FileOperations> FileOps;
    QString LastGoodDrive;
    // False where the platform neither places windows nor tells where they are (Wayland):
    // the saved Left and Top are then kept as they are. Set at start from the platform.
    bool PlacesWindows = true;
    // While a key's command runs: whether Shift was held when that key went down. Empty
    // otherwise (a button click), when Shift is read as it is at this moment.
    std::optional<bool> KeyShift;
    // The keys of the actions (the defaults, [Keys] read at start) and what carries each out.
    KeyBindings Keys = KeyBindings::Defaults();
    ActionHandlers Actions;

    // ---- Controls (index 0 of the button arrays is unused) ----
    DriveList* Drive1 = nullptr;
    FolderList* Dir1 = nullptr;
    QLabel* lblMove = nullptr;
    QLabel* lblCopy = nullptr;
    std::array<QPushButton*, 7> cmdMove{};
    std::array<QPushButton*, 7> cmdCopy{};
    QPushButton* cmdDeleteFiles = nullptr;
    QPushButton* cmdRename = nullptr;
    FileList* File1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    std::array<QLabel*, 5> Label2{}; // 0 and 4 exist
    QLabel* lblHomepage = nullptr;
    QGroupBox* Frame3 = nullptr;
    std::array<QLabel*, 2> Label3{};
    std::array<SliderKnob*, 2> imgSlider{};
    std::array<LineControl*, 2> LineSliderBlack{};
    std::array<LineControl*, 2> LineSliderWhite{};
    QWidget* Frame1 = nullptr;
    QPushButton* cmdPlay = nullptr;
    QPushButton* cmdPause = nullptr;
    QPushButton* cmdStop = nullptr;
    QLabel* lblTotal = nullptr;
    QLabel* lblGesamt = nullptr;
    QLabel* lblPostition = nullptr;
    QLabel* lblAkt = nullptr;
    QScrollBar* HScroll1 = nullptr;
    LineControl* Line1 = nullptr;
    QPushButton* cmdClose = nullptr;
    QWidget* picBase = nullptr;
    QWidget* picProgress = nullptr;
    std::array<QLabel*, 2> lblProgressValue{};
    NotifyBox* picNotify = nullptr;
    QWidget* picTmp = nullptr;
    QTimer* Timer1 = nullptr;
    // Below the designed window: the overview and facts of the file that plays.
    AuditionStrip* picAudition = nullptr;
    QCheckBox* chkMatchLoudness = nullptr;

    // ---- Main window ----
    void Form_Load();
    void Form_QueryUnload();
    void cmdClose_Click();
    void lblHomepage_Click();
    void OpenStartArguments();
    // Shows `folder` in the panes; the named files of it are then selected and play one
    // after another, in the list's order, once the window is up.
    void OpenFolderWithFiles(const QString& folder, const QStringList& files);
    static void SetProcessPriority(int niceValue);

    // ---- Drag and drop ----
    // What a drop opens: a folder, and the names of the dropped files in it (none when a
    // folder was dropped). An empty folder: nothing that the window can open.
    struct DroppedPaths {
        QString folder;
        QStringList files;
    };
    DroppedPaths ResolveDrop(const QStringList& paths) const;
    // What the drop of `event` opens; nothing while it cannot be taken.
    DroppedPaths DropOf(const QDropEvent* event) const;

    // ---- File panes and selection ----
    void Dir1_Change();
    void Drive1_Change();
    // The shown folder changed on disk (FolderWatch): the file list is read again, keeping
    // the selection, the current file and the file that plays; nothing starts or stops.
    void FolderChangedOnDisk();
    std::int32_t GetFile1SelCount() const;
    std::int32_t GetFile1NextSelected(std::int32_t base) const;
    std::int32_t GetFile1FirstSelected() const;
    QString GetFullFilename(std::int32_t i) const;
    QString GetFullFilenameByFilename(const QString& f) const;

    // ---- Keyboard commands ----
    void Form_KeyUp(int keyCode, Qt::KeyboardModifiers shift);
    void Form_KeyPress(int& keyAscii);
    void Dir1_KeyDown(int& keyCode, Qt::KeyboardModifiers shift);
    void RefreshKeepingSelection();
    // Sets each action's handler, reads the [Keys] section and names the keys in the
    // tooltips (WindowActions.cpp).
    void SetUpActions();
    // Key preview: sees every key meant for a control of this window first; true swallows it.
    bool KeyPreview(QObject* receiver, QKeyEvent* event);

    // Marks a file operation as running for its lifetime. Meanwhile no other operation,
    // play or close may start: keys meant for this window are held and handled in order
    // once the outermost operation has ended, mouse input to it is dropped, and a close
    // waits for the end.
    class OperationScope {
    public:
        explicit OperationScope(frmMain& window);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        frmMain& window_;
    };
    // True while an operation runs or the keys held during one are being handled.
    bool OperationRunning() const { return operationDepth_ > 0 || releasingHeldInput_; }

    // ---- Playback ----
    // What plays, and the strip that shows it; made with the window, gone with it.
    FilePlayer& player() { return *player_; }
    Audition& audition() { return *audition_; }
    PlaybackState State() const { return player_->State(); }
    void File1_Click();
    void cmdPlay_Click();
    void cmdPause_Click();
    void cmdStop_Click();
    void TransportMouseUp();
    void EndOfTrack();

    // ---- Position display and seeking ----
    void Timer1_Timer();
    void SetProgressValue(float v);
    void SeekToScrollPos();
    void ProgressStripSetup();

    // ---- Audition strip ----
    // The strip, the player and the objects behind them.
    void CreateAuditionStrip();
    void picAudition_Seek(double fraction);
    // The strip's height: 90 pixels at 96 dpi.
    int StripHeight() const;
    Analyzer& analyzer();

    // ---- File operations ----
    void FileOperation(std::int16_t Index, std::int32_t Op);
    void cmdMove_Click(int Index);
    void cmdCopy_Click(int Index);
    void cmdDeleteFiles_Click();
    void cmdRename_Click();
    void TargetButton_MouseUp(int Index, Qt::MouseButton Button);
    void SelectTarget(int Index);
    void UndoLastOperation();
    void CreateFileOperations(); // makes Targets and FileOps

    // ---- Volume ----
    void SliderDraw(QWidget* pic) { Sliders->Draw(pic); }
    void SliderSetup() { Sliders->Setup(); }
    void SetSliderPos() { Sliders->SetPos(); }
    void imgSlider_MouseDown(int Index, QPointF pos) { Sliders->MouseDown(Index, pos); }
    void imgSlider_MouseMove(int Index, Qt::MouseButtons buttons, QPointF pos) {
        Sliders->MouseMove(Index, buttons, pos);
    }
    void picNotify_KeyDown() { Sliders->Notified(); }

    // ---- Settings ----
    // The handlers of the settings file, which the Settings object keeps.
    void ReadSettings();
    void SaveSettings();
    // Saves the settings about a second after the last change, so that a display that goes
    // away takes nothing with it; from then on until the window unloads.
    void WatchSettings();
    void SettingsChanged();
    // The Settings object of IniFile, made at its first use.
    Settings& SettingsObject();
    // SettingsValues: the window's values of the settings file (WindowSettings.cpp).
    void ApplySettings(const ProfileFile& file) override;
    void CollectSettings(ProfileFile& values) override;
    // A target slot's folder counts at once; the other keys from the next start.
    std::optional<QString> TakeSetting(const QString& key, const QString& value) override;

    // ---- Match loudness ----
    void CreateMatchLoudness();
    void chkMatchLoudness_Click();
    void ReadLoudnessSettings(const ProfileFile& file, const QString& section);
    void SaveLoudnessSettings(ProfileFile& file, const QString& section);

    // Sends one command to the media channel ("voice1"), through the player.
    std::uint32_t Mci(const std::string& command, std::string* answer = nullptr,
                      std::size_t answerSize = 0);

    MediaChannel& media() { return *services_.media; }
    Dialogs& dialogs() { return *services_.dialogs; }
    InputState& input() { return *services_.input; }
    VolumeList& volumes() { return *services_.volumes; }

    // Twips to pixels along each axis (each converted to an integer).
    int PixelsX(double twips) const;
    int PixelsY(double twips) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    // What the window's first paint need not wait for: its icon, the link's cursor, and
    // the analysis of the first folder.
    void AfterFirstPaint();
    void CreateFilePanes();
    void CreateAboutFrame();
    void CreateTransport();
    void CreateButtonRows();
    void place(QWidget* w, int left, int top, int width, int height);

    frmMainServices services_;
    bool unloaded_ = false;
    bool painted_ = false;               // the window has painted once
    std::unique_ptr<Settings> settings_; // the settings file, made by ReadSettings
    // Watches the shown folder (FilePanes.cpp), and asks again for a re-read that had to
    // wait for a file operation or a mouse button.
    FolderWatch* folderWatch_ = nullptr;
    QTimer* rereadLater_ = nullptr;
    void WatchShownFolder();
    // What plays and the strip (Transport.cpp); the strip uses the player, so it goes
    // first. Window's thread only.
    std::unique_ptr<FilePlayer> player_;
    std::unique_ptr<Audition> audition_;
    KeyPresses keyPresses_; // key preview's memory (KeyboardCommands.cpp)
    bool HandleKeyPress(const QKeyEvent* event);

    // Input held while an operation runs (HeldInput.cpp); window's thread only.
    bool HoldInput(QObject* receiver, QEvent* event);
    void ReleaseHeldInput();
    struct HeldKey {
        QPointer<QWidget> receiver;
        std::unique_ptr<QKeyEvent> event;
    };
    int operationDepth_ = 0;
    bool releasingHeldInput_ = false;
    bool closeHeld_ = false;
    std::deque<HeldKey> heldKeys_;
    const QEvent* replaying_ = nullptr; // the held key now being handled
};

} // namespace sonivane
