/*
 * Finds the settings file, the analysis cache folder and the heard-marks state folder, each as a
 * sonivane file or subfolder under a user folder. Each comes in a form that takes the environment
 * values as arguments and a form that uses this process's own lookup; for the settings file, one
 * beside the program wins over both when it exists. Lookup problems are logged as warnings, and
 * the folder found is used all the same.
 */
#include "settings/SettingsLocation.h"

#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/log/LogCategories.h"
#include "platform/posix/XdgFolders.h"

#include <sys/stat.h>

namespace sonivane {

namespace {

const QString kFileName = QStringLiteral("Sonivane.ini");

// Any entry that stat can reach counts, whatever its kind; a link to nothing counts as absent,
// because stat follows links.
bool Exists(const QString& path) {
    struct stat st {};
    return ::stat(toNative(path).constData(), &st) == 0;
}

// A folder of the user's (see XdgFolders.h); a guessed home is logged with `fallback`.
QByteArray BaseFolder(XdgFolder kind, const char* fallback) {
    const XdgLookup found = XdgFolderOf(kind);
    // A non-empty problem text means the folder was guessed, so it is logged with the caller's
    // note, and the folder is still returned.
    if (!found.problem.empty())
        qCWarning(lcSettings, "%s; %s",
                  qUtf8Printable(fromNative(QByteArray::fromStdString(found.problem))), fallback);
    return QByteArray::fromStdString(found.folder);
}

// HOME when it is an absolute path, else the password entry's (logged); without one either,
// nothing, and the config folder is then /.config.
QByteArray Home(const QByteArray& home) {
    const XdgLookup found = HomeFolder(home.toStdString());
    if (!found.problem.empty())
        qCWarning(lcSettings, "%s; settings are looked for in /.config",
                  qUtf8Printable(fromNative(QByteArray::fromStdString(found.problem))));
    return QByteArray::fromStdString(found.folder);
}

} // namespace

QString SettingsFileFor(const QString& appFolder, const QByteArray& xdgConfigHome,
                        const QByteArray& home) {
    const QString portable = JoinPath(appFolder, kFileName);
    if (!appFolder.isEmpty() && Exists(portable))
        return portable;
    // Only an absolute XDG_CONFIG_HOME is taken as given; a relative or empty one, say "cfg",
    // falls to the home folder, and an empty value is handed to XdgFolderFor in its place.
    const std::string config = xdgConfigHome.startsWith('/')
                                   ? xdgConfigHome.toStdString()
                                   : XdgFolderFor(XdgFolder::Config, {}, Home(home).toStdString());
    return JoinPath(
        JoinPath(fromNative(QByteArray::fromStdString(config)), QStringLiteral("sonivane")),
        kFileName);
}

QString SettingsFile(const QString& appFolder) {
    const QString portable = JoinPath(appFolder, kFileName);
    if (!appFolder.isEmpty() && Exists(portable))
        return portable;
    return JoinPath(
        JoinPath(fromNative(BaseFolder(XdgFolder::Config, "settings are looked for in /.config")),
                 QStringLiteral("sonivane")),
        kFileName);
}

QString CacheFolderFor(const QByteArray& xdgCacheHome, const QByteArray& home) {
    const std::string cache =
        XdgFolderFor(XdgFolder::Cache, xdgCacheHome.toStdString(), home.toStdString());
    return JoinPath(fromNative(QByteArray::fromStdString(cache)), QStringLiteral("sonivane"));
}

QString CacheFolder() {
    return JoinPath(fromNative(BaseFolder(XdgFolder::Cache, "the cache is kept in /.cache")),
                    QStringLiteral("sonivane"));
}

QString StateFolderFor(const QByteArray& xdgStateHome, const QByteArray& home) {
    const std::string state =
        XdgFolderFor(XdgFolder::State, xdgStateHome.toStdString(), home.toStdString());
    return JoinPath(fromNative(QByteArray::fromStdString(state)), QStringLiteral("sonivane"));
}

QString StateFolder() {
    return JoinPath(
        fromNative(BaseFolder(XdgFolder::State, "the heard marks are kept in /.local/state")),
        QStringLiteral("sonivane"));
}

} // namespace sonivane
