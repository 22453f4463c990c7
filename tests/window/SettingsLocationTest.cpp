// Where the settings file lives: beside the program when a file is there, else in the
// user's config folder, created at the first save; never written beside an installed
// program.
#include "settings/SettingsLocation.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// Any stat failure, including one caused by permissions, counts as the path not existing; the
// tests use this only to check that a settings file or folder was never made.
bool Exists(const QByteArray& path) {
    struct stat st {};
    return ::stat(path.constData(), &st) == 0;
}

// Warnings of the sonivane.settings category while it lives.
class SettingsWarnings {
public:
    // Installs the handler and keeps the one it replaces, so the destructor can restore it.
    // Messages that don't match are not passed on to the previous handler while this object lives.
    SettingsWarnings() { previous_ = qInstallMessageHandler(&SettingsWarnings::Handler); }
    ~SettingsWarnings() { qInstallMessageHandler(previous_); }
    // A function-local static is shared by every instance and outlives each one. That is why each
    // test clears it right after constructing a SettingsWarnings, so lines from earlier tests
    // don't count.
    static QStringList& Lines() {
        static QStringList lines;
        return lines;
    }

private:
    // Static because qInstallMessageHandler takes a plain function pointer. Only warnings whose
    // category name equals sonivane.settings are kept; other types and categories are dropped.
    static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && QByteArray(context.category) == "sonivane.settings")
            Lines().append(text);
    }
    QtMessageHandler previous_ = nullptr;
};

// Starts and closes the window with the settings file chosen the way the installed
// program chooses it, for a program in `appFolder`.
QString StartAndClose(const QString& appFolder, const QByteArray& xdg, const QByteArray& home,
                      const QString& folderShown) {
    // Filled in by the hook below and returned, so callers learn which path the location rules
    // chose.
    QString iniFile;
    // The hook gets the services the window is built with and replaces settingsFile with the path
    // SettingsFileFor picks for that app folder and the given XDG and HOME values. This makes the
    // window use the installed program's rules without touching the real environment.
    WindowHarness h(folderShown, true, appFolder, [&](frmMainServices& s) {
        s.settingsFile = iniFile = SettingsFileFor(s.appFolder, xdg, home);
    });
    // Callers read the saved Path= line or the save warnings after this returns, so the close is
    // where they expect the settings to be written.
    h.window->close();
    return iniFile;
}

} // namespace

TEST(SettingsLocation, TheFileBesideTheProgramElseTheUsersConfigFolder) {
    QTemporaryDir portable;
    // Only the existence of Sonivane.ini decides the portable case; a file holding just a section
    // header is enough.
    ASSERT_TRUE(WriteBytes(toNative(portable.path() + "/Sonivane.ini"), "[Settings]\n"));
    QTemporaryDir bare;
    // The byte after "j" is not valid UTF-8. The expected value goes through fromNative too, so
    // both sides use the same byte-to-string conversion.
    const QByteArray latin1Home = "/home/j\xf6rg";
    // When HOME is relative, the home folder comes from the password entry. The expected paths are
    // built from it, so the test stops early if the user has no entry.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir) << "this user needs a password entry";
    const QString entryHome = fromNative(entry->pw_dir);
    struct Case {
        const char* name;
        QString appFolder;
        QByteArray xdg;
        QByteArray home;
        QString expected;
    };
    // The "/usr/bin" case has no Sonivane.ini beside it in a normal system, so it also reaches the
    // HOME-based path. The last case shows that an absolute XDG_CONFIG_HOME is used even when HOME
    // is relative.
    const std::vector<Case> cases = {
        {"portable file beside the program", portable.path(), "/cfg", "/home/u",
         portable.path() + "/Sonivane.ini"},
        {"no file beside the program", bare.path(), "/cfg", "/home/u",
         "/cfg/sonivane/Sonivane.ini"},
        {"XDG_CONFIG_HOME with a trailing slash", bare.path(), "/cfg/", "/home/u",
         "/cfg/sonivane/Sonivane.ini"},
        {"XDG_CONFIG_HOME unset", bare.path(), "", "/home/u",
         "/home/u/.config/sonivane/Sonivane.ini"},
        {"XDG_CONFIG_HOME relative, which the XDG rules ignore", bare.path(), "cfg", "/home/u",
         "/home/u/.config/sonivane/Sonivane.ini"},
        {"a home folder that is not UTF-8", "/usr/bin", "", latin1Home,
         fromNative(latin1Home + "/.config/sonivane/Sonivane.ini")},
        // Relative paths are invalid to the XDG rules: the password entry's home instead.
        {"HOME relative", bare.path(), "", "home/u", entryHome + "/.config/sonivane/Sonivane.ini"},
        {"HOME \".\"", bare.path(), "", ".", entryHome + "/.config/sonivane/Sonivane.ini"},
        {"HOME and XDG_CONFIG_HOME relative", bare.path(), ".config", "home/u",
         entryHome + "/.config/sonivane/Sonivane.ini"},
        {"HOME relative, XDG_CONFIG_HOME absolute", bare.path(), "/cfg", "home/u",
         "/cfg/sonivane/Sonivane.ini"},
    };
    // Each failure is labelled with its case name, and the loop keeps going after one fails.
    for (const Case& c : cases)
        EXPECT_EQ(SettingsFileFor(c.appFolder, c.xdg, c.home), c.expected) << c.name;
}

// The process's own HOME and XDG_CONFIG_HOME, relative: never a folder under the working
// folder.
TEST(SettingsLocation, RelativeHomeAndConfigFolderInTheEnvironmentAreIgnored) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir) << "this user needs a password entry";
    // The real values are saved so they can be put back. hadXdg tells an unset XDG_CONFIG_HOME
    // apart from an empty one, which qgetenv alone can't do.
    const QByteArray home = qgetenv("HOME");
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "music", 1);
    ::setenv("XDG_CONFIG_HOME", "music/.config", 1);
    QTemporaryDir bare;
    // SettingsFile reads the process environment itself, unlike SettingsFileFor. It is called
    // while both variables are relative.
    const QString file = SettingsFile(bare.path());
    ::setenv("HOME", home.constData(), 1);
    if (hadXdg)
        ::setenv("XDG_CONFIG_HOME", xdg.constData(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // With both variables relative, the path falls back to the password entry's home rather than
    // "music/.config" under the working folder.
    EXPECT_EQ(file, fromNative(entry->pw_dir) + "/.config/sonivane/Sonivane.ini");
}

// The analyses and heard marks go into the user's cache folder, never beside the files.
TEST(SettingsLocation, TheCacheFolderIsTheUsersCacheFolder) {
    const QByteArray latin1Home("/home/j\xf6rg");
    const struct {
        const char* name;
        QByteArray xdg;
        QByteArray home;
        QString expected;
    } cases[] = {
        {"XDG_CACHE_HOME", "/var/cache/u", "/home/u", "/var/cache/u/sonivane"},
        {"XDG_CACHE_HOME with a trailing slash", "/c/", "/home/u", "/c/sonivane"},
        {"XDG_CACHE_HOME unset", "", "/home/u", "/home/u/.cache/sonivane"},
        {"XDG_CACHE_HOME relative, which the XDG rules ignore", "c", "/home/u",
         "/home/u/.cache/sonivane"},
        {"a home folder that is not UTF-8", "", latin1Home,
         fromNative(latin1Home + "/.cache/sonivane")},
    };
    // A trailing slash on XDG_CACHE_HOME does not produce a doubled slash; "/c/" gives
    // "/c/sonivane".
    for (const auto& c : cases)
        EXPECT_EQ(CacheFolderFor(c.xdg, c.home), c.expected) << c.name;
    ::setenv("XDG_CACHE_HOME", "/var/cache/x", 1);
    // CacheFolder takes XDG_CACHE_HOME from the environment, here "/var/cache/x" plus "/sonivane".
    EXPECT_EQ(CacheFolder(), QStringLiteral("/var/cache/x/sonivane"));
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    ::setenv("HOME", "/home/y", 1);
    // A relative XDG_CACHE_HOME is ignored, so HOME from the environment, "/home/y", gives
    // "/home/y/.cache/sonivane".
    EXPECT_EQ(CacheFolder(), QStringLiteral("/home/y/.cache/sonivane"));
}

// The heard marks, the user's record of work done, go into the user's state folder, which
// cleaners leave alone, never into the cache.
TEST(SettingsLocation, TheStateFolderIsTheUsersStateFolder) {
    const QByteArray latin1Home("/home/j\xf6rg");
    const struct {
        const char* name;
        QByteArray xdg;
        QByteArray home;
        QString expected;
    } cases[] = {
        {"XDG_STATE_HOME", "/var/state/u", "/home/u", "/var/state/u/sonivane"},
        {"XDG_STATE_HOME with a trailing slash", "/s/", "/home/u", "/s/sonivane"},
        {"XDG_STATE_HOME unset", "", "/home/u", "/home/u/.local/state/sonivane"},
        {"XDG_STATE_HOME relative, which the XDG rules ignore", "s", "/home/u",
         "/home/u/.local/state/sonivane"},
        {"a home folder that is not UTF-8", "", latin1Home,
         fromNative(latin1Home + "/.local/state/sonivane")},
    };
    // Same rules as the cache folder, but the fallback under HOME is .local/state instead of
    // .cache.
    for (const auto& c : cases)
        EXPECT_EQ(StateFolderFor(c.xdg, c.home), c.expected) << c.name;
    ::setenv("XDG_STATE_HOME", "/var/state/x", 1);
    EXPECT_EQ(StateFolder(), QStringLiteral("/var/state/x/sonivane"));
    ::setenv("XDG_STATE_HOME", "relative", 1);
    ::setenv("HOME", "/home/y", 1);
    EXPECT_EQ(StateFolder(), QStringLiteral("/home/y/.local/state/sonivane"));
    ::unsetenv("XDG_STATE_HOME");
    // Unset and relative XDG_STATE_HOME give the same result, both falling back to HOME.
    EXPECT_EQ(StateFolder(), QStringLiteral("/home/y/.local/state/sonivane"));
}

TEST(SettingsLocation, TheConfigFolderIsCreatedAtTheFirstSaveAndReadAtTheNextStart) {
    ToneFolder music(0.2);
    QTemporaryDir program;
    QTemporaryDir config;
    // Neither "deeper" nor "config" exists yet, so the first save has to create every missing
    // folder above the file. HOME is "/nonexistent" so it can't serve as a fallback.
    const QByteArray xdg = toNative(config.path()) + "/deeper/config";
    const QString ini = StartAndClose(program.path(), xdg, "/nonexistent", music.path());
    EXPECT_EQ(toNative(ini), xdg + "/sonivane/Sonivane.ini");
    EXPECT_TRUE(ReadBytes(toNative(ini)).contains("Path=" + toNative(music.path()) + "\n"));
    // There is no file beside the program, so nothing is written there even though the temporary
    // program folder is writable.
    EXPECT_FALSE(Exists(toNative(program.path() + "/Sonivane.ini")));

    // A second start with no folder given finds the same file through the same rules and restores
    // the saved folder from it, which is the read at the next start.
    WindowHarness again(QString(), true, program.path(), [&](frmMainServices& s) {
        s.settingsFile = SettingsFileFor(s.appFolder, xdg, "/nonexistent");
    });
    EXPECT_EQ(again.w().IniFile, ini);
    EXPECT_EQ(again.w().File1->Path(), music.path());
}

TEST(SettingsLocation, APortableFileBesideTheProgramIsKeptInUse) {
    ToneFolder music(0.2);
    QTemporaryDir program;
    QTemporaryDir config;
    const QByteArray beside = toNative(program.path() + "/Sonivane.ini");
    // A leading comment line marks the user's own content; the check below expects it still at the
    // top after the save.
    ASSERT_TRUE(WriteBytes(beside, "; mine\n[Settings]\nPath=/\n"));
    StartAndClose(program.path(), toNative(config.path()), "/nonexistent", music.path());
    const QByteArray saved = ReadBytes(beside);
    EXPECT_TRUE(saved.startsWith("; mine\n")) << saved.data();
    EXPECT_TRUE(saved.contains("Path=" + toNative(music.path()) + "\n")) << saved.data();
    // With a portable file in use, the config folder is never created.
    EXPECT_FALSE(Exists(toNative(config.path()) + "/sonivane"));
}

TEST(SettingsLocation, AReadOnlyProgramFolderIsNeverWrittenInto) {
    ToneFolder music(0.2);
    QTemporaryDir program;
    QTemporaryDir config;
    const QByteArray bin = toNative(program.path());
    // Root writes through permission bits, so the program's folder is a read-only mount,
    // as /usr/bin often is.
    if (::mount("tmpfs", bin.constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
    SettingsWarnings warnings;
    SettingsWarnings::Lines().clear();
    const QString ini =
        StartAndClose(program.path(), toNative(config.path()), "/nonexistent", music.path());
    // The mount is removed before the remaining checks. An ASSERT failing there would return early
    // and leave it mounted.
    EXPECT_EQ(::umount(bin.constData()), 0);
    EXPECT_EQ(ini, config.path() + "/sonivane/Sonivane.ini");
    EXPECT_TRUE(ReadBytes(toNative(ini)).contains("Path=" + toNative(music.path()) + "\n"));
    // No settings warning at all is expected: a program folder that can't be written to and has no
    // Sonivane.ini simply leads to the config folder.
    EXPECT_TRUE(SettingsWarnings::Lines().isEmpty())
        << SettingsWarnings::Lines().join(u'\n').toStdString();
}

TEST(SettingsLocation, ASettingsFileThatCannotBeSavedIsLoggedWithItsCause) {
    ToneFolder music(0.2);
    QTemporaryDir program;
    QTemporaryDir config;
    // The config folder's place is taken by a file: the folder cannot be made.
    const QByteArray blocked = toNative(config.path()) + "/file";
    ASSERT_TRUE(WriteBytes(blocked, "x"));
    SettingsWarnings warnings;
    SettingsWarnings::Lines().clear();
    StartAndClose(program.path(), blocked, "/nonexistent", music.path());
    // Reading it at the start fails too, and says so; saving gives one line with the cause.
    const QStringList notSaved =
        SettingsWarnings::Lines().filter(QStringLiteral("settings not saved"));
    // Exactly one save warning is expected, carrying the full path of the file and the system's
    // error text.
    ASSERT_EQ(notSaved.size(), 1) << SettingsWarnings::Lines().join(u'\n').toStdString();
    const QString line = notSaved.front();
    EXPECT_TRUE(line.startsWith("settings not saved")) << line.toStdString();
    EXPECT_TRUE(line.contains(fromNative(blocked + "/sonivane/Sonivane.ini")))
        << line.toStdString();
    EXPECT_TRUE(line.contains("Not a directory")) << line.toStdString();
    const QStringList notRead =
        SettingsWarnings::Lines().filter(QStringLiteral("cannot read the settings file"));
    // The failed read at start is reported once, with the path followed by ": open: " and the
    // cause.
    ASSERT_EQ(notRead.size(), 1) << SettingsWarnings::Lines().join(u'\n').toStdString();
    EXPECT_TRUE(notRead.front().contains(fromNative(blocked + "/sonivane/Sonivane.ini") +
                                         QStringLiteral(": open: Not a directory")))
        << notRead.front().toStdString();
}

TEST(SettingsLocation, ASettingsFolderOnAReadOnlyVolumeIsLoggedWithItsCause) {
    ToneFolder music(0.2);
    QTemporaryDir program;
    QTemporaryDir config;
    const QByteArray folder = toNative(config.path()) + "/sonivane";
    // The folder is made first so the read-only tmpfs can be mounted on it. The empty mount hides
    // whatever was there, so no settings file exists inside.
    ASSERT_TRUE(MakeFolders(folder).ok());
    if (::mount("tmpfs", folder.constData(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
    SettingsWarnings warnings;
    SettingsWarnings::Lines().clear();
    StartAndClose(program.path(), toNative(config.path()), "/nonexistent", music.path());
    EXPECT_EQ(::umount(folder.constData()), 0);
    // Only one warning in total is expected: reading a missing file in an existing folder is not
    // warned about, only the failed save is.
    ASSERT_EQ(SettingsWarnings::Lines().size(), 1)
        << SettingsWarnings::Lines().join(u'\n').toStdString();
    const QString line = SettingsWarnings::Lines().front();
    EXPECT_TRUE(line.startsWith("settings not saved to " + fromNative(folder) + "/Sonivane.ini: "))
        << line.toStdString();
    EXPECT_TRUE(line.contains("Read-only file system")) << line.toStdString();
}

namespace {
// Set in the child's environment, so the same test binary can tell whether it is the parent or the
// child.
const char* const kChildVariable = "SONIVANE_SETTINGS_LOCATION_CHILD";
// The parent skips unless no password entry exists for this id, since the child's expected warning
// depends on getpwuid failing for it.
constexpr uid_t kUserWithoutEntry = 54321;
} // namespace

// Without HOME and without a password entry the settings are looked for in /.config, as
// before, and the warning says why.
TEST(SettingsLocation, NoHomeFolderIsLoggedWithItsCause) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    if (::getuid() != 0 || ::getpwuid(kUserWithoutEntry))
        GTEST_SKIP() << "needs root and a user id without a password entry";
    int exitCode = -1;
    // The child runs only SettingsLocationChild.NoHome, with HOME and XDG_CONFIG_HOME set empty.
    // An exit code of 0 means the child's checks passed.
    RunTestInChild(QStringLiteral("SettingsLocationChild.NoHome"), kChildVariable,
                   {QStringLiteral("HOME="), QStringLiteral("XDG_CONFIG_HOME=")}, &exitCode);
    EXPECT_EQ(exitCode, 0);
}

TEST(SettingsLocationChild, NoHome) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child process of another test";
    // Only the real user id changes: getuid() names a user without an entry, and the
    // process keeps what it needs to end cleanly.
    ASSERT_EQ(::setreuid(kUserWithoutEntry, uid_t(-1)), 0) << std::strerror(errno);
    SettingsWarnings warnings;
    SettingsWarnings::Lines().clear();
    QTemporaryDir bare;
    // With an empty HOME and no entry for the user, the home folder is taken as empty, which gives
    // "/.config/sonivane/Sonivane.ini".
    EXPECT_EQ(SettingsFile(bare.path()), QStringLiteral("/.config/sonivane/Sonivane.ini"));
    ASSERT_EQ(SettingsWarnings::Lines().size(), 1)
        << SettingsWarnings::Lines().join(u'\n').toStdString();
    // The warning names the numeric user id that getuid() returns, along with the folder where
    // settings will be looked for.
    EXPECT_EQ(SettingsWarnings::Lines().front(),
              QStringLiteral("HOME is not set and user 54321 has no home folder in the password "
                             "file; settings are looked for in /.config"));
}
