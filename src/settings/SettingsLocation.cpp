#include "settings/SettingsLocation.h"

#include "common/Result.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/log/LogCategories.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sonivane {

namespace {

const QString kFileName = QStringLiteral("Sonivane.ini");

bool Exists(const QString& path) {
    struct stat st {};
    return ::stat(toNative(path).constData(), &st) == 0;
}

// Why no home folder is known.
enum class HomeError {
    Unreadable, // the password entry cannot be read
    NoEntry,    // this user has none
};

// The home folder of the password entry; `why` says why HOME was not taken.
Result<HomeError, QByteArray> HomeFromPasswordEntry(const QString& why) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    const uid_t uid = ::getuid();
    if (const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found))
        return Error<HomeError>{
            HomeError::Unreadable,
            QStringLiteral("%1 and the password entry of user %2 cannot be read: %3")
                .arg(why)
                .arg(uid)
                .arg(QString::fromLocal8Bit(std::strerror(err)))};
    if (!found || !found->pw_dir || found->pw_dir[0] != '/')
        return Error<HomeError>{
            HomeError::NoEntry,
            QStringLiteral("%1 and user %2 has no home folder in the password file")
                .arg(why)
                .arg(uid)};
    return QByteArray(found->pw_dir);
}

// HOME when it is an absolute path. Unset, empty or relative (a relative one would put the
// settings under whatever the working folder is; the XDG rules call it invalid), the
// password entry's; without one, nothing, and the config folder is then /.config.
QByteArray HomeFolder(const QByteArray& home,
                      const char* fallback = "settings are looked for in /.config") {
    if (home.startsWith('/'))
        return home;
    const QString why =
        home.isEmpty() ? QStringLiteral("HOME is not set")
                       : QStringLiteral("HOME is not an absolute path (%1)").arg(fromNative(home));
    const Result<HomeError, QByteArray> entry = HomeFromPasswordEntry(why);
    if (entry)
        return entry.value();
    qCWarning(lcSettings, "%s; %s", qUtf8Printable(entry.message()), fallback);
    return {};
}

} // namespace

QString SettingsFileFor(const QString& appFolder, const QByteArray& xdgConfigHome,
                        const QByteArray& home) {
    const QString portable = JoinPath(appFolder, kFileName);
    if (!appFolder.isEmpty() && Exists(portable))
        return portable;
    const QByteArray config =
        xdgConfigHome.startsWith('/') ? xdgConfigHome : HomeFolder(home) + "/.config";
    return JoinPath(JoinPath(fromNative(config), QStringLiteral("sonivane")), kFileName);
}

namespace {

QByteArray Variable(const char* name) {
    const char* value = std::getenv(name);
    return QByteArray(value ? value : "");
}

} // namespace

QString SettingsFile(const QString& appFolder) {
    return SettingsFileFor(appFolder, Variable("XDG_CONFIG_HOME"), Variable("HOME"));
}

QString CacheFolderFor(const QByteArray& xdgCacheHome, const QByteArray& home) {
    const QByteArray cache = xdgCacheHome.startsWith('/') ? xdgCacheHome : home + "/.cache";
    return JoinPath(fromNative(cache), QStringLiteral("sonivane"));
}

QString CacheFolder() {
    const QByteArray xdg = Variable("XDG_CACHE_HOME");
    return CacheFolderFor(xdg, xdg.startsWith('/')
                                   ? QByteArray()
                                   : HomeFolder(Variable("HOME"), "the cache is kept in /.cache"));
}

QString StateFolderFor(const QByteArray& xdgStateHome, const QByteArray& home) {
    const QByteArray state = xdgStateHome.startsWith('/') ? xdgStateHome : home + "/.local/state";
    return JoinPath(fromNative(state), QStringLiteral("sonivane"));
}

QString StateFolder() {
    const QByteArray xdg = Variable("XDG_STATE_HOME");
    return StateFolderFor(xdg, xdg.startsWith('/')
                                   ? QByteArray()
                                   : HomeFolder(Variable("HOME"), "the heard marks are kept in "
                                                                  "/.local/state"));
}

} // namespace sonivane
