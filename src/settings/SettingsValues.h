#pragma once

#include "platform/profile/ProfileFile.h"

#include <QString>
#include <optional>

namespace sonivane {

// The section of the settings file that holds the program's values.
inline QString SettingsSection() {
    return QStringLiteral("Settings");
}

// The values that the settings file keeps, as their owner (the window) holds them.
class SettingsValues {
public:
    virtual ~SettingsValues() = default;
    // Takes the values of the file as read at start.
    virtual void ApplySettings(const ProfileFile& file) = 0;
    // The values of the settings file's keys as the owner holds them now.
    virtual void CollectSettings(ProfileFile& values) = 0;
    // Uses a value the user wrote into the file while the program runs; the owner's value
    // then, or none for a key that counts from the next start only.
    virtual std::optional<QString> TakeSetting(const QString& key, const QString& value) = 0;

protected:
    SettingsValues() = default;
    SettingsValues(const SettingsValues&) = default;
    SettingsValues& operator=(const SettingsValues&) = default;
};

} // namespace sonivane
