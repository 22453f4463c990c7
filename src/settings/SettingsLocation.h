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

// Where the analyses of sound files are kept: $XDG_CACHE_HOME/sonivane,
// or ~/.cache/sonivane when the variable is unset, empty or not an absolute path. Never
// beside the user's files or the program. Created by the analysis when it first writes.
QString CacheFolderFor(const QByteArray& xdgCacheHome, const QByteArray& home);
// The same, with XDG_CACHE_HOME and HOME (or the password entry) of this process.
QString CacheFolder();

// Where the heard marks are kept, the user's record of work done that a cleaner must not
// empty: $XDG_STATE_HOME/sonivane, or ~/.local/state/sonivane when the variable is unset,
// empty or not an absolute path. Created by the analysis when it first writes.
QString StateFolderFor(const QByteArray& xdgStateHome, const QByteArray& home);
// The same, with XDG_STATE_HOME and HOME (or the password entry) of this process.
QString StateFolder();

} // namespace sonivane
