#pragma once

#include <QByteArray>
#include <QString>

namespace sonivane {

// Where the settings file lives.
//  - A Sonivane.ini beside the program is used there (portable use; older copies
//    kept their file there).
//  - Otherwise $XDG_CONFIG_HOME/sonivane/Sonivane.ini, or ~/.config/sonivane/Sonivane.ini
//    when the variable is unset, empty or not an absolute path. The home folder is `home`
//    when that is an absolute path, else the password entry's (logged; /.config when there
//    is none either): relative paths are ignored, as the XDG Base Directory rules say. The
//    folder is created at the first save, so an installed program never writes beside
//    itself in /usr.
// Paths are native bytes (see NativePath.h).
QString SettingsFileFor(const QString& appFolder, const QByteArray& xdgConfigHome,
                        const QByteArray& home);

// The same, with XDG_CONFIG_HOME and HOME (or the password entry) of this process.
QString SettingsFile(const QString& appFolder);

} // namespace sonivane
