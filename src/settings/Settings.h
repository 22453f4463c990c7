#pragma once

#include "settings/SettingsSync.h"
#include "settings/SettingsValues.h"

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace sonivane {

// The settings file: read at start, written about a second after each change and at close.
// A save writes only the values changed since the file was last read or written; a file
// edited by hand meanwhile is read again first and its new values taken. The values come
// from and go to `values`. Window thread only.
class Settings : public QObject {
public:
    Settings(QString file, SettingsValues& values, QObject* parent = nullptr);

    const QString& File() const { return file_; }

    // Reads the file and hands its values over. A file that cannot be read gives the start
    // values.
    void Read();
    // Writes the values changed since the last read or write.
    void Save();
    // Saves about a second after the last change, so that a display that goes away takes
    // nothing with it, and takes hand edits of the file as they are made; until Stop.
    void Watch();
    // A value changed: saved a second later, once Watch has started.
    void Changed();
    // No more saves nor looks at the file, but for an explicit Save.
    void Stop();

private:
    // When the file changed on disk since it was last read or written: takes the user's
    // values of the keys not changed here since (into the owner and `values`).
    void TakeHandEdits(const ProfileFile& file, ProfileFile& values);
    // TakeHandEdits after a change to the file or its folder, without a save.
    void TakeHandEditsNow();
    // Watches the file and its folder, those that exist.
    void WatchFile();

    const QString file_;
    SettingsValues& values_;
    bool stopped_ = false;
    // The pending save after a change (none before Watch), and whether the user's
    // read-only settings file has been logged once already.
    QTimer* save_ = nullptr;
    bool readOnlyTold_ = false;
    SettingsSync sync_; // what the file held and the owner had at the last read or write
    QFileSystemWatcher* watch_ = nullptr; // the file and its folder, for hand edits
    QTimer* look_ = nullptr;              // looks at them once an edit is done
};

} // namespace sonivane
