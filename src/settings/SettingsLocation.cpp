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

Result<HomeError, QByteArray> HomeFromPasswordEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    const uid_t uid = ::getuid();
    if (const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found))
        return Error<HomeError>{
            HomeError::Unreadable,
            QStringLiteral("HOME is not set and the password entry of user %1 cannot be read: %2")
                .arg(uid)
                .arg(QString::fromLocal8Bit(std::strerror(err)))};
    if (!found || !found->pw_dir || !*found->pw_dir)
        return Error<HomeError>{
            HomeError::NoEntry,
            QStringLiteral("HOME is not set and user %1 has no home folder in the password file")
                .arg(uid)};
    return QByteArray(found->pw_dir);
}

} // namespace

QString SettingsFileFor(const QString& appFolder, const QByteArray& xdgConfigHome,
                        const QByteArray& home) {
    const QString portable = JoinPath(appFolder, kFileName);
    if (!appFolder.isEmpty() && Exists(portable))
        return portable;
    const QByteArray config = xdgConfigHome.startsWith('/') ? xdgConfigHome : home + "/.config";
    return JoinPath(JoinPath(fromNative(config), QStringLiteral("sonivane")), kFileName);
}

namespace {

// HOME, else the password entry's home folder, else nothing (with a warning naming why
// and where `fallback` is looked for instead).
QByteArray HomeFolder(const char* fallback) {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    const Result<HomeError, QByteArray> entry = HomeFromPasswordEntry();
    if (entry)
        return entry.value();
    qCWarning(lcSettings, "%s; %s", qUtf8Printable(entry.message()), fallback);
    return {};
}

QByteArray Variable(const char* name) {
    const char* value = std::getenv(name);
    return QByteArray(value ? value : "");
}

} // namespace

QString SettingsFile(const QString& appFolder) {
    // Without a home the config folder is /.config; a file beside the program still wins.
    return SettingsFileFor(appFolder, Variable("XDG_CONFIG_HOME"),
                           HomeFolder("settings are looked for in /.config"));
}

QString CacheFolderFor(const QByteArray& xdgCacheHome, const QByteArray& home) {
    const QByteArray cache = xdgCacheHome.startsWith('/') ? xdgCacheHome : home + "/.cache";
    return JoinPath(fromNative(cache), QStringLiteral("sonivane"));
}

QString CacheFolder() {
    const QByteArray xdg = Variable("XDG_CACHE_HOME");
    return CacheFolderFor(xdg, xdg.startsWith('/') ? QByteArray()
                                                   : HomeFolder("the cache is kept in /.cache"));
}

} // namespace sonivane
