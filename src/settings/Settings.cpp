// The settings file: read at start, written about a second after each change and at close.
// A save writes only the values the window changed since the file was last read or written;
// a file edited by hand meanwhile is read again first and its new values taken.
#include "common/Conversions.h"
#include "file_ops/TargetFolders.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/frmMain.h"
#include "platform/files/NativePath.h"
#include "platform/files/Ownership.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/log/LogCategories.h"
#include "platform/profile/ProfileFile.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstring>

namespace sonivane {

namespace {

const QString kSection = QStringLiteral("Settings");
// A target slot's tooltip while it has no folder, as the window starts.
const QString kEmptySlot = QStringLiteral("empty ( click right to edit )");

QString SlotKey(int i) {
    return QStringLiteral("CopyMoveToPath") + QString::number(i);
}

// An empty or missing value leaves the variable as it was.
void ReadSetting(const ProfileFile& file, QString& v, const QString& sName) {
    const QString value = file.Value(kSection, sName);
    if (!value.isEmpty())
        v = value;
}

void ReadSetting(const ProfileFile& file, std::int32_t& v, const QString& sName) {
    const QString value = file.Value(kSection, sName);
    if (!value.isEmpty())
        v = CInt(LeadingNumber(value));
}

// A value the file cannot hold (a line break would split it) is not written; the key
// keeps what the file had.
void SaveSetting(ProfileFile& file, const QString& v, const QString& sName) {
    if (const Result<ProfileError> set = file.SetValue(kSection, sName, v); !set)
        qCWarning(lcSettings, "setting not saved to %s", qUtf8Printable(set.message()));
}

void SaveSetting(ProfileFile& file, std::int32_t v, const QString& sName) {
    SaveSetting(file, QString::number(v), sName);
}

} // namespace

void frmMain::ReadSettings() {
    qCDebug(lcSettings, "settings file: %s", qUtf8Printable(IniFile));
    ProfileFile file(IniFile);
    // A file that cannot be read gives the start values.
    if (const Result<ProfileError> loaded = file.Load(); !loaded)
        qCWarning(lcSettings, "cannot read the settings file %s", qUtf8Printable(loaded.message()));

    // Before the folder, which is then read once with it.
    QString pattern;
    ReadSetting(file, pattern, QStringLiteral("Pattern"));
    File1->setPattern(pattern);
    ReadLoudnessSettings(file, kSection);

    QString path;
    // A folder named on the command line wins over the saved one for this start.
    if (services_.startFolder.isEmpty())
        ReadSetting(file, path, QStringLiteral("Path"));
    // Every step below may fail; the next one runs anyway. The file list follows the
    // folder list (Dir1_Change): were it set on its own after the folder list failed,
    // it would show files of another folder than the one the operations act in.
    if (!path.isEmpty()) {
        Drive1->setDrive(Drive1->DriveOf(path));
        Dir1->setPath(path);
    }

    // "top" is read into the same variable: when it is missing the window takes the value
    // read for "Left" on both axes.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize screenSize = screen ? screen->geometry().size() : QSize();
    std::int32_t position = 0;
    ReadSetting(file, position, QStringLiteral("Left"));
    const int left = position > 0 && position < screenSize.width() ? position : 0;
    ReadSetting(file, position, QStringLiteral("top"));
    const int top = position > 0 && position < screenSize.height() ? position : 0;
    move(left, top);

    for (int i = 1; i <= 6; ++i) {
        QString target = Targets->Path(i);
        ReadSetting(file, target, SlotKey(i));
        Targets->SetPath(i, target);
        if (!target.isEmpty())
            Targets->ShowInToolTips(i, target);
    }
    settingsSync_.Read(file, kSection);
}

void frmMain::CollectSettings(ProfileFile& values) {
    SaveSetting(values, File1->Path(), QStringLiteral("Path"));
    // Minimized, the window's place means nothing: the file keeps the last one. So it does
    // where the platform cannot tell where the window is (Wayland): the place saved under
    // X11 is kept for the next start there.
    if (!isMinimized() && PlacesWindows) {
        SaveSetting(values, pos().x(), QStringLiteral("Left"));
        SaveSetting(values, pos().y(), QStringLiteral("Top"));
    }
    for (int i = 1; i <= 6; ++i)
        SaveSetting(values, Targets->Path(i), SlotKey(i));
    // Written as the user wrote it, and only when the user set it: the default is never
    // added to a file.
    if (File1->PatternSet())
        SaveSetting(values, File1->Pattern(), QStringLiteral("Pattern"));
    SaveLoudnessSettings(values, kSection);
}

void frmMain::TakeHandEdits(const ProfileFile& file, ProfileFile& values) {
    if (!settingsSync_.ChangedOnDisk(file.LastIdentity()))
        return;
    if (!file.LastIdentity().exists) {
        // The file is gone: what the window holds is written anew.
        settingsSync_.Forget();
        settingsSync_.Read(file, kSection);
        return;
    }
    for (const QString& key : values.Keys(kSection)) {
        const QString ours = values.Value(kSection, key);
        if (settingsSync_.Synced(key) != ours)
            continue; // changed here since: the window's value is written
        const std::optional<QString> theirs = file.Find(kSection, key);
        if (theirs == settingsSync_.InFile(key))
            continue;
        qCInfo(lcSettings, "%s was edited in the settings file; its new value is taken",
               qUtf8Printable(key));
        const std::optional<QString> taken = TakeSetting(key, theirs.value_or(QString()));
        if (taken)
            (void)values.SetValue(kSection, key, *taken); // read from the file: it can hold it
        settingsSync_.Keep(key, taken ? *taken : ours);
    }
    settingsSync_.Read(file, kSection);
}

std::optional<QString> frmMain::TakeSetting(const QString& key, const QString& value) {
    // A target counts at once: the next file sorted with its key goes where the file says.
    // The folder, the place, the pattern and Match loudness keep the user's value in the
    // file for the next start; changing them under the user's hands would surprise.
    for (size_t i = 1; i <= 6; ++i)
        if (key.compare(SlotKey(int(i)), Qt::CaseInsensitive) == 0) {
            Targets->SetPath(int(i), value);
            Targets->ShowInToolTips(int(i), value.isEmpty() ? kEmptySlot : value);
            return value;
        }
    return std::nullopt;
}

void frmMain::SaveSettings() {
    // A settings file in the user's config folder gets its folder at the first save.
    // Under another user's HOME (root with the user's HOME) the folders made are the user's.
    if (const FileResult made = MakeFoldersOwnedLikeParent(toNative(ParentFolder(IniFile)));
        !made) {
        qCWarning(lcSettings, "settings not saved: cannot create the folder of %s: %s",
                  qUtf8Printable(IniFile), qUtf8Printable(CauseText(made.kind())));
        return;
    }
    ProfileFile file(IniFile);
    // Other sections, keys and comments of the file are written back as they were; a
    // file that exists but cannot be read is left alone.
    if (const Result<ProfileError> loaded = file.Load(); !loaded) {
        qCWarning(lcSettings, "settings not saved to %s", qUtf8Printable(loaded.message()));
        return;
    }
    ProfileFile values(IniFile); // never read nor written: holds the window's values
    CollectSettings(values);
    TakeHandEdits(file, values);
    QStringList written;
    for (const QString& key : values.Keys(kSection)) {
        const QString value = values.Value(kSection, key);
        if (settingsSync_.Synced(key) != value && file.SetValue(kSection, key, value))
            written << key;
    }
    if (const Result<ProfileError> saved = file.Save(); !saved) {
        // A file the user made read-only is said once, not after every change.
        const bool readOnly = saved.kind() == ProfileError::ReadOnly;
        if (!readOnly || !settingsReadOnlyTold_)
            qCWarning(lcSettings, "settings not saved to %s", qUtf8Printable(saved.message()));
        settingsReadOnlyTold_ = settingsReadOnlyTold_ || readOnly;
        return;
    }
    for (const QString& key : written)
        settingsSync_.Written(key, values.Value(kSection, key));
    settingsSync_.WrittenFile(file);
    if (settingsWatch_)
        WatchSettingsFile(); // made by this save, or replaced by it
}

void frmMain::WatchSettings() {
    // On the window's thread, restarted by every change: a folder walk through ten folders
    // or a window dragged across the screen is one save.
    settingsSave_ = new QTimer(this);
    settingsSave_->setSingleShot(true);
    settingsSave_->setInterval(1000);
    connect(settingsSave_, &QTimer::timeout, this, [this] {
        if (!unloaded_)
            SaveSettings();
    });
    // The file list follows the folder list, and the targets call SettingsChanged.
    connect(Dir1, &FolderList::Change, this, [this] { SettingsChanged(); });

    // A hand edit of the file counts at once, without waiting for a save. Its folder is
    // watched too: an editor that saves by rename replaces the file that was watched. An
    // editor may write in steps, so the file is looked at once they are done.
    settingsWatch_ = new QFileSystemWatcher(this);
    settingsLook_ = new QTimer(this);
    settingsLook_->setSingleShot(true);
    settingsLook_->setInterval(200);
    connect(settingsLook_, &QTimer::timeout, this, [this] {
        TakeHandEditsNow();
        WatchSettingsFile();
    });
    connect(settingsWatch_, &QFileSystemWatcher::fileChanged, settingsLook_,
            qOverload<>(&QTimer::start));
    connect(settingsWatch_, &QFileSystemWatcher::directoryChanged, settingsLook_,
            qOverload<>(&QTimer::start));
    WatchSettingsFile();
}

void frmMain::WatchSettingsFile() {
    // Paths that do not exist (yet) are not watched: the first save makes them.
    const QString folder = ParentFolder(IniFile);
    if (!settingsWatch_->directories().contains(folder) && QFileInfo(folder).isDir())
        settingsWatch_->addPath(folder);
    if (!settingsWatch_->files().contains(IniFile) && QFileInfo(IniFile).isFile())
        settingsWatch_->addPath(IniFile);
}

void frmMain::TakeHandEditsNow() {
    if (unloaded_ || !settingsSync_.ChangedOnDisk(ProfileFile::Identity::Of(IniFile)))
        return; // the file as the window last read or wrote it: its own save, most often
    ProfileFile file(IniFile);
    if (!file.Load())
        return; // the next save says why
    ProfileFile values(IniFile);
    CollectSettings(values);
    TakeHandEdits(file, values);
}

void frmMain::SettingsChanged() {
    if (settingsSave_ && !unloaded_)
        settingsSave_->start();
}

void frmMain::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // The first show delivers the place set at start as a move to where it already is.
    if (event->pos() != event->oldPos())
        SettingsChanged();
}

} // namespace sonivane
