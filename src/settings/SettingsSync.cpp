/*
 * Remembers, by lower-cased key, what the settings file held at the last read or write, and where
 * the program's value differed from it. Synced falls back to the file's value for any key without
 * a Keep.
 */
#include "settings/SettingsSync.h"

namespace sonivane {

void SettingsSync::Read(const ProfileFile& file, const QString& section) {
    identity_ = file.LastIdentity();
    // Cleared first, so that a key gone from the file reads as none.
    inFile_.clear();
    for (const QString& key : file.Keys(section))
        inFile_[key.toLower()] = file.Find(section, key);
}

SettingsSync::Value SettingsSync::InFile(const QString& key) const {
    const auto found = inFile_.find(key.toLower());
    return found == inFile_.end() ? Value() : found->second;
}

SettingsSync::Value SettingsSync::Synced(const QString& key) const {
    const auto found = synced_.find(key.toLower());
    return found == synced_.end() ? InFile(key) : found->second;
}

void SettingsSync::Keep(const QString& key, const Value& value) {
    synced_[key.toLower()] = value;
}

void SettingsSync::Forget() {
    synced_.clear();
}

void SettingsSync::Written(const QString& key, const QString& value) {
    inFile_[key.toLower()] = value;
    synced_.erase(key.toLower());
}

} // namespace sonivane
