/*
 * Checks how the XDG folders are chosen. XdgFolderFor is given the variable and home as strings;
 * HomeFolder is given a HOME value and falls back to the password entry; XdgFolderOf reads the
 * process's own variables and, when no home is found, follows a WithoutHome rule. Environment
 * changes variables for one case and puts them back afterwards. A forked child that runs as root
 * covers a user with no home anywhere.
 */
#include "platform/posix/XdgFolders.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sonivane;

namespace {

// Sets or unsets variables for one test and puts the old values back.
class Environment {
public:
    // A null saved value is put back as unset, any other saved value as it was.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            value.isNull() ? qunsetenv(name.constData()) : qputenv(name.constData(), value);
    }
    // Only the first Set of a name saves its value, so several Sets in one Environment still
    // restore the value from before the first one. A nullptr value unsets the variable.
    void Set(const char* name, const char* value) {
        if (!saved_.contains(name))
            saved_.emplace(name, qgetenv(name));
        value ? qputenv(name, value) : qunsetenv(name);
    }

private:
    // Maps each changed name to its value before the first Set.
    std::map<QByteArray, QByteArray> saved_;
};

// Gives the home folder in the password entry of the real user id, or an empty string when there
// is no entry or no folder in it.
std::string PasswordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

TEST(XdgFolders, TheVariableWhenAbsoluteElseTheDefaultBelowHome) {
    struct Case {
        XdgFolder kind;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // An empty or relative variable ("cfg", "./cfg") is ignored in favour of the default below
    // home. An absolute one is kept byte for byte, trailing slash included. Home bytes that are
    // not UTF-8 pass through unchanged.
    const Case cases[] = {
        {XdgFolder::Config, "/cfg", "/home/u", "/cfg"},
        {XdgFolder::Config, "", "/home/u", "/home/u/.config"},
        {XdgFolder::Config, "cfg", "/home/u", "/home/u/.config"},
        {XdgFolder::Config, "./cfg", "/home/u", "/home/u/.config"},
        {XdgFolder::Cache, "/var/cache/u/", "/home/u", "/var/cache/u/"},
        {XdgFolder::Cache, "", "/home/u", "/home/u/.cache"},
        {XdgFolder::Cache, "c", "/home/j\xf6rg", "/home/j\xf6rg/.cache"},
        {XdgFolder::State, "/st", "/home/u", "/st"},
        {XdgFolder::State, "", "/home/u", "/home/u/.local/state"},
        {XdgFolder::State, "st", "/home/u", "/home/u/.local/state"},
        {XdgFolder::Data, "/d", "/home/u", "/d"},
        {XdgFolder::Data, "", "/home/u", "/home/u/.local/share"},
        {XdgFolder::Data, "share", "/home/u", "/home/u/.local/share"},
        // No home folder at all: the root's, as the callers log it.
        {XdgFolder::Config, "", "", "/.config"},
    };
    // The failure message names the kind's variable, so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(XdgFolderFor(c.kind, c.xdg, c.home), c.expected)
            << XdgVariable(c.kind) << "=" << c.xdg << " HOME=" << c.home;
}

TEST(XdgFolders, AHomeThatIsNotAbsoluteIsThePasswordEntrys) {
    const std::string entry = PasswordHome();
    ASSERT_FALSE(entry.empty()) << "this user needs a password entry";
    // Only an absolute HOME is kept; "", "." and "home/u" all give the password entry's folder,
    // and none of them counts as a problem.
    const struct {
        const char* home;
        std::string expected;
    } cases[] = {
        {"/home/u", "/home/u"},
        {"", entry},
        {".", entry},
        {"home/u", entry},
    };
    for (const auto& c : cases) {
        const XdgLookup found = HomeFolder(c.home);
        EXPECT_EQ(found.folder, c.expected) << c.home;
        EXPECT_EQ(found.problem, "") << c.home;
    }
}

// A user without a password entry and without HOME has no home folder; the cause says so,
// and the config folder falls back to the root's.
TEST(XdgFolders, NoHomeAnywhere) {
    // Only root can setuid to a user id that has no password entry.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to become a user without a password entry";
    constexpr uid_t kStranger = 54321;
    // The test is only meaningful if this id really has no entry on the machine.
    ASSERT_EQ(::getpwuid(kStranger), nullptr) << "user " << kStranger << " exists here";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe work would be strictly right here; the child is
        // single-threaded until it exits, and reports through its exit code.
        if (::setuid(kStranger) != 0)
            ::_exit(10);
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        const XdgLookup home = HomeFolder("");
        if (!home.folder.empty())
            ::_exit(11);
        // The cause names the user id, 54321 here.
        if (home.problem != "HOME is not set and user 54321 has no home folder in the password "
                            "file")
            ::_exit(12);
        // With the default rule, the config folder falls back to the root's "/.config" and carries
        // the same cause.
        const XdgLookup config = XdgFolderOf(XdgFolder::Config);
        if (config.folder != "/.config" || config.problem != home.problem)
            ::_exit(13);
        // With GiveNothing, a missing home gives an empty folder.
        if (!XdgFolderOf(XdgFolder::Cache, WithoutHome::GiveNothing).folder.empty())
            ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code to compare.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 a home found, 12 the cause, 13 the "
                                         "config folder, 14 a folder without HOME";
}

// The process's own variables, with and without HOME, for each rule about a missing home.
TEST(XdgFolders, TheProcessEnvironment) {
    const std::string entry = PasswordHome();
    ASSERT_FALSE(entry.empty()) << "this user needs a password entry";
    struct Case {
        const char* name;
        XdgFolder kind;
        const char* xdg;  // nullptr: unset
        const char* home; // nullptr: unset
        WithoutHome without;
        std::string expected;
    };
    // An absolute variable wins even without HOME. A relative HOME is treated as missing:
    // AskPasswordEntry then uses the entry's folder, and GiveNothing gives "".
    const Case cases[] = {
        {"absolute variable", XdgFolder::State, "/s", "/home/u", WithoutHome::GiveNothing, "/s"},
        {"absolute variable, no HOME", XdgFolder::Data, "/d", nullptr,
         WithoutHome::AskPasswordEntry, "/d"},
        {"unset variable", XdgFolder::Cache, nullptr, "/home/u", WithoutHome::AskPasswordEntry,
         "/home/u/.cache"},
        {"relative variable", XdgFolder::Data, "share", "/home/u", WithoutHome::GiveNothing,
         "/home/u/.local/share"},
        {"no HOME, password entry", XdgFolder::State, nullptr, nullptr,
         WithoutHome::AskPasswordEntry, entry + "/.local/state"},
        {"relative HOME, password entry", XdgFolder::Config, "", "music",
         WithoutHome::AskPasswordEntry, entry + "/.config"},
        {"no HOME, nothing", XdgFolder::Cache, nullptr, nullptr, WithoutHome::GiveNothing, ""},
        {"empty HOME, nothing", XdgFolder::Data, "", "", WithoutHome::GiveNothing, ""},
        {"relative HOME, nothing", XdgFolder::Cache, "c", "music", WithoutHome::GiveNothing, ""},
    };
    for (const Case& c : cases) {
        // A fresh Environment for each case restores the variables before the next case sets its
        // own.
        Environment env;
        env.Set(XdgVariable(c.kind), c.xdg);
        env.Set("HOME", c.home);
        const XdgLookup found = XdgFolderOf(c.kind, c.without);
        EXPECT_EQ(found.folder, c.expected) << c.name;
        EXPECT_EQ(found.problem, "") << c.name;
    }
}

TEST(XdgFolders, EachKindHasItsOwnVariable) {
    EXPECT_STREQ(XdgVariable(XdgFolder::Config), "XDG_CONFIG_HOME");
    EXPECT_STREQ(XdgVariable(XdgFolder::Cache), "XDG_CACHE_HOME");
    EXPECT_STREQ(XdgVariable(XdgFolder::State), "XDG_STATE_HOME");
    EXPECT_STREQ(XdgVariable(XdgFolder::Data), "XDG_DATA_HOME");
}
