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

QString SettingsFile(const QString& appFolder) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    QByteArray homeBytes;
    if (home && *home) {
        homeBytes = home;
    } else if (const Result<HomeError, QByteArray> entry = HomeFromPasswordEntry()) {
        homeBytes = entry.value();
    } else {
        // The config folder is then /.config; a file beside the program still wins.
        qCWarning(lcSettings, "%s; settings are looked for in /.config",
                  qUtf8Printable(entry.message()));
    }
    return SettingsFileFor(appFolder, QByteArray(xdg ? xdg : ""), homeBytes);
}

} // namespace sonivane
