// The command line `sonivane [FOLDER | FILE...]`: its parsing and the checks of each path,
// without the window.
#include "app/CommandLine.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "support/CommandLineArgs.h"
#include "support/TestFiles.h"
#include "version/Version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sonivane;
using namespace sonivane::test;

// Each case gives the raw argument bytes and the action and paths the parser must yield, with no
// error line for anything but a wrong option.
TEST(CommandLine, OptionsAndPathsAreParsedWithTheirBytes) {
    struct Case {
        std::vector<QByteArray> args;
        CommandLine::Action action;
        QStringList paths;
    };
    // The expected path goes through the same native conversion as the parsed one, so this case
    // checks that a path whose bytes are not UTF-8 comes back as exactly that conversion.
    const QString latin1 = fromNative(QByteArray("/m/caf\xe9"));
    // "--" ends the options, so "-v" and "--help" after it are paths; a lone "-" is a path too;
    // and "-h" after a path still asks for help while keeping the path.
    const std::vector<Case> cases = {
        {{}, CommandLine::Action::Start, {}},
        {{"/m/a.wav", "b.mp3"}, CommandLine::Action::Start, {"/m/a.wav", "b.mp3"}},
        {{"/m/caf\xe9"}, CommandLine::Action::Start, {latin1}},
        {{"--", "-v", "--help"}, CommandLine::Action::Start, {"-v", "--help"}},
        {{"-"}, CommandLine::Action::Start, {"-"}},
        {{"--version"}, CommandLine::Action::ShowVersion, {}},
        {{"-v"}, CommandLine::Action::ShowVersion, {}},
        {{"--help"}, CommandLine::Action::ShowHelp, {}},
        {{"/m", "-h"}, CommandLine::Action::ShowHelp, {"/m"}},
        {{"--no-such-option"}, CommandLine::Action::Fail, {}},
    };
    for (const Case& c : cases) {
        const CommandLine cl = Parse(c.args);
        // The first argument labels a failing case; an empty list prints an empty label.
        const QByteArray shown = c.args.empty() ? QByteArray() : c.args.front();
        EXPECT_EQ(cl.action, c.action) << shown.toStdString();
        EXPECT_EQ(cl.paths, c.paths) << shown.toStdString();
        // A wrong option gives two error lines, which ProgramTest shows as the unknown option and
        // the hint to try --help; every other action, help after a path included, leaves the
        // errors empty.
        if (c.action == CommandLine::Action::Fail)
            EXPECT_EQ(cl.errors.size(), 2) << shown.toStdString();
        else
            EXPECT_TRUE(cl.errors.isEmpty()) << shown.toStdString();
    }
    // The version text is the program name, the version macro and a newline, byte for byte.
    EXPECT_EQ(Parse({"--version"}).output, QByteArray("sonivane " SONIVANE_VERSION "\n"));
    const QByteArray help = Parse({"--help"}).output;
    EXPECT_TRUE(help.startsWith("Usage: sonivane [options] [FOLDER | FILE...]\n")) << help.data();
    // AsksOnlyForText reads argv with the program name at index 0: "--version" after a path still
    // answers at once, while "-v" after "--" is a path, so the window has to start.
    EXPECT_TRUE(AsksOnlyForText(3, std::vector<const char*>{"sonivane", "/m", "--version"}.data()));
    EXPECT_FALSE(AsksOnlyForText(3, std::vector<const char*>{"sonivane", "--", "-v"}.data()));
}

// Before QApplication exists, main() takes Qt's own options out and answers help, version
// and a wrong option at once; paths and Qt's options go on to the window.
TEST(CommandLine, QtsOptionsAreTakenOutBeforeTheEarlyAnswer) {
    struct Case {
        std::vector<QByteArray> args;
        // The arguments WithoutQtOptions must leave; `early` is whether those ask only for text.
        std::vector<QByteArray> ours; // after the program's name
        bool early;
    };
    // Qt's options that take a value ("-platform", "-stylesheet", "-display", "-name") go together
    // with their value, with one or two dashes; the "=" forms are one argument; an unknown "-x"
    // stays and makes the answer early; after "--" nothing is taken out.
    const std::vector<Case> cases = {
        {{"-platform", "offscreen", "/m"}, {"/m"}, false},
        {{"--platform", "offscreen", "--bogus"}, {"--bogus"}, true},
        {{"-style=Fusion", "-reverse", "-qmljsdebugger=port:1", "-v"}, {"-v"}, true},
        {{"-stylesheet", "a.qss", "-display", ":0", "-name", "x"}, {}, false},
        {{"/m", "-x"}, {"/m", "-x"}, true},
        {{"-"}, {"-"}, false},
        {{"--", "-platform", "-v"}, {"--", "-platform", "-v"}, false},
        {{"-platform"}, {}, false}, // a value missing at the end takes nothing else
    };
    for (const Case& c : cases) {
        const QByteArray shown = c.args.front();
        // The program name goes first, as main() gets it; the pointers stay valid because the
        // QByteArrays in `c.args` own the bytes for the whole loop body.
        std::vector<const char*> argv{"sonivane"};
        for (const QByteArray& a : c.args)
            argv.push_back(a.constData());
        const std::vector<const char*> ours = WithoutQtOptions(int(argv.size()), argv.data());
        // The program name is kept even when every argument was a Qt option.
        ASSERT_FALSE(ours.empty());
        EXPECT_STREQ(ours.front(), "sonivane");
        // The rest is copied into QByteArrays so that contents, not pointers, are compared.
        std::vector<QByteArray> rest(ours.begin() + 1, ours.end());
        EXPECT_EQ(rest, c.ours) << shown.toStdString();
        EXPECT_EQ(AsksOnlyForText(int(ours.size()), ours.data()), c.early) << shown.toStdString();
    }
    // The wrong option is the one named, not a Qt option before it.
    std::vector<const char*> argv{"sonivane", "-platform", "offscreen", "--bogus"};
    const std::vector<const char*> ours = WithoutQtOptions(int(argv.size()), argv.data());
    // Parsing what is left means the error can name only an argument that survived the Qt filter.
    const CommandLine cl = ParseCommandLine(int(ours.size()), ours.data());
    EXPECT_EQ(cl.action, CommandLine::Action::Fail);
    ASSERT_FALSE(cl.errors.isEmpty());
    // The option is named without its dashes, after the program's name.
    EXPECT_EQ(cl.errors.front(), QByteArray("sonivane: Unknown option 'bogus'."));
}

TEST(CommandLine, EachPathIsCheckedAndOneFolderIsChosen) {
    ToneFolder music(0.2);
    ToneFolder other(0.2);
    const QByteArray m = toNative(music.path());
    ASSERT_TRUE(WriteBytes(m + "/notes.txt", "text"));
    // A pipe with a sound file's extension must be turned away because of what it is, not what it
    // is called.
    ASSERT_EQ(::mkfifo(m + "/pipe.wav", 0600), 0);
    struct Case {
        const char* name;
        std::vector<QByteArray> args;
        QString folder;
        QStringList files;
        QByteArrayList errors;
    };
    // The first folder named wins and later folders or other folders' files are ignored with a
    // line each; a file's folder is its parent; files keep the order given; a missing path does
    // not stop the ones after it.
    const std::vector<Case> cases = {
        {"a folder", {m}, music.path(), {}, {}},
        {"a folder with a trailing slash", {m + "/"}, music.path(), {}, {}},
        {"a file", {m + "/b.wav"}, music.path(), {"b.wav"}, {}},
        {"files of one folder", {m + "/c.wav", m + "/a.wav"}, music.path(), {"c.wav", "a.wav"}, {}},
        {"a missing path",
         {m + "/gone.wav"},
         {},
         {},
         {"sonivane: " + m + "/gone.wav: No such file or directory"}},
        {"a text file",
         {m + "/notes.txt"},
         {},
         {},
         {"sonivane: " + m + "/notes.txt: not a folder or a sound file (.wav, .mp3)"}},
        {"a pipe named like a sound file",
         {m + "/pipe.wav"},
         {},
         {},
         {"sonivane: " + m + "/pipe.wav: not a folder or a sound file (.wav, .mp3)"}},
        {"a file of another folder",
         {m + "/a.wav", toNative(other.file("b.wav"))},
         music.path(),
         {"a.wav"},
         {"sonivane: " + toNative(other.file("b.wav")) + ": ignored: not in the folder opened"}},
        {"two folders",
         {m, toNative(other.path())},
         music.path(),
         {},
         {"sonivane: " + toNative(other.path()) + ": ignored: only one folder is opened"}},
        {"a folder and its files", {m, m + "/a.wav"}, music.path(), {"a.wav"}, {}},
        {"a missing path before a file",
         {"/no/such/folder", m + "/a.wav"},
         music.path(),
         {"a.wav"},
         {"sonivane: /no/such/folder: No such file or directory"}},
    };
    for (const Case& c : cases) {
        const CommandLine cl = Resolve(c.args);
        EXPECT_EQ(cl.startFolder, c.folder) << c.name;
        EXPECT_EQ(cl.startFiles, c.files) << c.name;
        EXPECT_EQ(cl.errors, c.errors) << c.name;
    }
}

TEST(CommandLine, ARelativePathIsTakenFromTheWorkingFolder) {
    ToneFolder music(0.2);
    const QByteArray before = toNative(WorkingFolder());
    // The two Resolve calls run inside the tone folder, and the old working folder is put back
    // before any check.
    ASSERT_EQ(::chdir(toNative(music.path()).constData()), 0);
    const CommandLine folder = Resolve({"."});
    const CommandLine file = Resolve({"./a.wav"});
    ASSERT_EQ(::chdir(before.constData()), 0);
    // "." and "./a.wav" both come out as the absolute folder, the file as a bare name in it.
    EXPECT_EQ(folder.startFolder, music.path());
    EXPECT_EQ(file.startFolder, music.path());
    EXPECT_EQ(file.startFiles, QStringList{"a.wav"});
}
