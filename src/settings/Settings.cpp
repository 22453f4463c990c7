// A save writes only the values the owner changed since the file was last read or written;
// a file edited by hand meanwhile is read again first and its new values taken.
#include "settings/Settings.h"

#include "platform/files/NativePath.h"
#include "platform/files/Ownership.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "platform/log/LogCategories.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace sonivane {

Settings::Settings(QString file, SettingsValues& values, QObject* parent)
    : QObject(parent), file_(std::move(file)), values_(values) {}

void Settings::Read() {
    qCDebug(lcSettings, "settings file: %s", qUtf8Printable(file_));
    ProfileFile file(file_);
    // A file that cannot be read gives the start values.
    if (const Result<ProfileError> loaded = file.Load(); !loaded)
        qCWarning(lcSettings, "cannot read the settings file %s", qUtf8Printable(loaded.message()));
    values_.ApplySettings(file);
    sync_.Read(file, SettingsSection());
}

void Settings::TakeHandEdits(const ProfileFile& file, ProfileFile& values) {
    const QString section = SettingsSection();
    if (!sync_.ChangedOnDisk(file.LastIdentity()))
        return;
    if (!file.LastIdentity().exists) {
        // The file is gone: what the owner holds is written anew.
        sync_.Forget();
        sync_.Read(file, section);
        return;
    }
    for (const QString& key : values.Keys(section)) {
        const QString ours = values.Value(section, key);
        if (sync_.Synced(key) != ours)
            continue; // changed here since: the owner's value is written
        const std::optional<QString> theirs = file.Find(section, key);
        if (theirs == sync_.InFile(key))
            continue;
        qCInfo(lcSettings, "%s was edited in the settings file; its new value is taken",
               qUtf8Printable(key));
        const std::optional<QString> taken = values_.TakeSetting(key, theirs.value_or(QString()));
        if (taken)
            (void)values.SetValue(section, key, *taken); // read from the file: it can hold it
        sync_.Keep(key, taken ? *taken : ours);
    }
    sync_.Read(file, section);
}

void Settings::Save() {
    const QString section = SettingsSection();
    // A settings file in the user's config folder gets its folder at the first save.
    // Under another user's HOME (root with the user's HOME) the folders made are the user's.
    if (const FileResult made = MakeFoldersOwnedLikeParent(toNative(ParentFolder(file_))); !made) {
        qCWarning(lcSettings, "settings not saved: cannot create the folder of %s: %s",
                  qUtf8Printable(file_), qUtf8Printable(CauseText(made.kind())));
        return;
    }
    ProfileFile file(file_);
    // Other sections, keys and comments of the file are written back as they were; a
    // file that exists but cannot be read is left alone.
    if (const Result<ProfileError> loaded = file.Load(); !loaded) {
        qCWarning(lcSettings, "settings not saved to %s", qUtf8Printable(loaded.message()));
        return;
    }
    ProfileFile values(file_); // never read nor written: holds the owner's values
    values_.CollectSettings(values);
    TakeHandEdits(file, values);
    QStringList written;
    for (const QString& key : values.Keys(section)) {
        const QString value = values.Value(section, key);
        if (sync_.Synced(key) != value && file.SetValue(section, key, value))
            written << key;
    }
    if (const Result<ProfileError> saved = file.Save(); !saved) {
        // A file the user made read-only is said once, not after every change.
        const bool readOnly = saved.kind() == ProfileError::ReadOnly;
        if (!readOnly || !readOnlyTold_)
            qCWarning(lcSettings, "settings not saved to %s", qUtf8Printable(saved.message()));
        readOnlyTold_ = readOnlyTold_ || readOnly;
        return;
    }
    for (const QString& key : written)
        sync_.Written(key, values.Value(section, key));
    sync_.WrittenFile(file);
    if (watch_)
        WatchFile(); // made by this save, or replaced by it
}

void Settings::Watch() {
    // On the window's thread, restarted by every change: a folder walk through ten folders
    // or a window dragged across the screen is one save.
    save_ = new QTimer(this);
    save_->setSingleShot(true);
    save_->setInterval(1000);
    connect(save_, &QTimer::timeout, this, [this] {
        if (!stopped_)
            Save();
    });

    // A hand edit of the file counts at once, without waiting for a save. Its folder is
    // watched too: an editor that saves by rename replaces the file that was watched. An
    // editor may write in steps, so the file is looked at once they are done.
    watch_ = new QFileSystemWatcher(this);
    look_ = new QTimer(this);
    look_->setSingleShot(true);
    look_->setInterval(200);
    connect(look_, &QTimer::timeout, this, [this] {
        TakeHandEditsNow();
        WatchFile();
    });
    connect(watch_, &QFileSystemWatcher::fileChanged, look_, qOverload<>(&QTimer::start));
    connect(watch_, &QFileSystemWatcher::directoryChanged, look_, qOverload<>(&QTimer::start));
    WatchFile();
}

void Settings::WatchFile() {
    // Paths that do not exist (yet) are not watched: the first save makes them.
    const QString folder = ParentFolder(file_);
    if (!watch_->directories().contains(folder) && QFileInfo(folder).isDir())
        watch_->addPath(folder);
    if (!watch_->files().contains(file_) && QFileInfo(file_).isFile())
        watch_->addPath(file_);
}

void Settings::TakeHandEditsNow() {
    if (stopped_ || !sync_.ChangedOnDisk(ProfileFile::Identity::Of(file_)))
        return; // the file as last read or written here: its own save, most often
    ProfileFile file(file_);
    if (!file.Load())
        return; // the next save says why
    ProfileFile values(file_);
    values_.CollectSettings(values);
    TakeHandEdits(file, values);
}

void Settings::Changed() {
    if (save_ && !stopped_)
        save_->start();
}

void Settings::Stop() {
    stopped_ = true;
    // The last save is the owner's own, whatever a pending one would have written.
    if (save_)
        save_->stop();
}

} // namespace sonivane
