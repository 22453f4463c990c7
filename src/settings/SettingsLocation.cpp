#include "settings/SettingsLocation.h"

#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"

#include <cstdlib>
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

QByteArray HomeFromPasswordEntry() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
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
    const QByteArray homeBytes = home && *home ? QByteArray(home) : HomeFromPasswordEntry();
    return SettingsFileFor(appFolder, QByteArray(xdg ? xdg : ""), homeBytes);
}

} // namespace sonivane
