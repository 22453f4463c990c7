#pragma once

#include "platform/profile/ProfileFile.h"

#include <QString>
#include <map>
#include <optional>

namespace sonivane {

// What the window last read from or wrote to its settings file, so that a save writes only
// the values the program changed since, and a hand edit made meanwhile is taken, not
// reverted. A value is none where the file lacks the key, or the program holds none for it.
class SettingsSync {
public:
    using Value = std::optional<QString>;

    // The file as read at start (or again): its identity and the values of `section`.
    void Read(const ProfileFile& file, const QString& section);
    // True when the file is not the one last read or written.
    bool ChangedOnDisk(const ProfileFile::Identity& now) const { return !(now == identity_); }

    // The file's value for `key` at the last read or write.
    Value InFile(const QString& key) const;
    // The program's value for `key` at the last read or write, which a change is measured
    // against: the file's, unless Keep said otherwise.
    Value Synced(const QString& key) const;
    // The program holds `value` for `key` and the file needs no write for it.
    void Keep(const QString& key, const Value& value);
    // Drops what Keep said: the program's values are measured against the file's again.
    void Forget();
    // `file` was written with `key` set to `value`.
    void Written(const QString& key, const QString& value);
    // The file as written (or as read, for a save that had nothing to write).
    void WrittenFile(const ProfileFile& file) { identity_ = file.LastIdentity(); }

private:
    ProfileFile::Identity identity_;
    std::map<QString, Value> inFile_; // by lower-case key, as the file finds keys
    std::map<QString, Value> synced_; // the keys whose Synced is not the file's value
};

} // namespace sonivane
