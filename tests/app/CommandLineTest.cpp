// The command line `sonivane [FOLDER | FILE...]`: its parsing, the checks of each path,
// and what the real window opens and plays.
#include "app/CommandLine.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"
#include "version/Version.h"

#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace sonivane;
using namespace sonivane::test;

namespace {

CommandLine Parse(std::vector<QByteArray> args) {
    args.insert(args.begin(), "sonivane");
    std::vector<const char*> argv;
    for (const QByteArray& a : args)
        argv.push_back(a.constData());
    return ParseCommandLine(int(argv.size()), argv.data());
}

// Parsed and resolved as main() does.
CommandLine Resolve(const std::vector<QByteArray>& args) {
    CommandLine cl = Parse(args);
    ResolveStartPaths(cl);
    return cl;
}

QList<int> SelectedRows(const FileList& list) {
    QList<int> rows;
    for (int i = 0; i < list.ListCount(); ++i)
        if (list.Selected(i))
            rows.append(i);
    return rows;
}

// The window started as main() starts it with these arguments; the settings file has
// `savedFolder` as the last folder.
struct StartedWindow {
    QTemporaryDir settings;
    CommandLine cl;
    std::unique_ptr<WindowHarness> h;

    StartedWindow(const std::vector<QByteArray>& args, const QString& savedFolder) {
        EXPECT_TRUE(WriteBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")),
                               "[Settings]\nPath=" + toNative(savedFolder) + "\n"));
        cl = Resolve(args);
        h = std::make_unique<WindowHarness>(QString(), true, settings.path(),
                                            [this](frmMainServices& s) {
                                                s.startFolder = cl.startFolder;
                                                s.startFiles = cl.startFiles;
                                            });
    }
    frmMain& w() { return h->w(); }
    QByteArray savedAfterClose() {
        h->window->close();
        return ReadBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")));
    }
};

} // namespace

TEST(CommandLine, OptionsAndPathsAreParsedWithTheirBytes) {
    struct Case {
        std::vector<QByteArray> args;
        CommandLine::Action action;
        QStringList paths;
    };
    const QString latin1 = fromNative(QByteArray("/m/caf\xe9"));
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
        const QByteArray shown = c.args.empty() ? QByteArray() : c.args.front();
        EXPECT_EQ(cl.action, c.action) << shown.toStdString();
        EXPECT_EQ(cl.paths, c.paths) << shown.toStdString();
        if (c.action == CommandLine::Action::Fail)
            EXPECT_EQ(cl.errors.size(), 2) << shown.toStdString();
        else
            EXPECT_TRUE(cl.errors.isEmpty()) << shown.toStdString();
    }
    EXPECT_EQ(Parse({"--version"}).output, QByteArray("sonivane " SONIVANE_VERSION "\n"));
    const QByteArray help = Parse({"--help"}).output;
    EXPECT_TRUE(help.startsWith("Usage: sonivane [options] [FOLDER | FILE...]\n")) << help.data();
    EXPECT_TRUE(AsksOnlyForText(3, std::vector<const char*>{"sonivane", "/m", "--version"}.data()));
    EXPECT_FALSE(AsksOnlyForText(3, std::vector<const char*>{"sonivane", "--", "-v"}.data()));
}

TEST(CommandLine, EachPathIsCheckedAndOneFolderIsChosen) {
    ToneFolder music(0.2);
    ToneFolder other(0.2);
    const QByteArray m = toNative(music.path());
    ASSERT_TRUE(WriteBytes(m + "/notes.txt", "text"));
    ASSERT_EQ(::mkfifo(m + "/pipe.wav", 0600), 0);
    struct Case {
        const char* name;
        std::vector<QByteArray> args;
        QString folder;
        QStringList files;
        QByteArrayList errors;
    };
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
    ASSERT_EQ(::chdir(toNative(music.path()).constData()), 0);
    const CommandLine folder = Resolve({"."});
    const CommandLine file = Resolve({"./a.wav"});
    ASSERT_EQ(::chdir(before.constData()), 0);
    EXPECT_EQ(folder.startFolder, music.path());
    EXPECT_EQ(file.startFolder, music.path());
    EXPECT_EQ(file.startFiles, QStringList{"a.wav"});
}

TEST(CommandLineWindow, AFolderWinsOverTheSavedFolderAndIsSavedAtClose) {
    ToneFolder saved(0.2);
    ToneFolder music(0.2, {QStringLiteral("x.wav")});
    StartedWindow s({toNative(music.path())}, saved.path());
    EXPECT_EQ(s.w().Dir1->Path(), music.path());
    EXPECT_EQ(s.w().File1->Path(), music.path());
    EXPECT_EQ(s.w().File1->ListCount(), 1);
    EXPECT_EQ(s.w().PlayState, 0);
    EXPECT_TRUE(s.savedAfterClose().contains("Path=" + toNative(music.path()) + "\n"));
}

TEST(CommandLineWindow, AFileOpensItsFolderAndPlays) {
    ToneFolder music(2.0);
    StartedWindow s({toNative(music.file("b.wav"))}, QString());
    frmMain& w = s.w();
    EXPECT_EQ(w.Dir1->Path(), music.path());
    // The files are selected once the window is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.PlayState == 1; }, 5000));
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{1});
    EXPECT_EQ(w.File1->ListIndex(), 1);
    EXPECT_EQ(w.CurrentIndex, 1);
    EXPECT_EQ(w.PlayState, 1);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
    EXPECT_EQ(s.h->status("Length"), 2000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.h->status("Position") > 200; }, 3000));
}

TEST(CommandLineWindow, SeveralFilesAreSelectedAndPlayOneAfterAnother) {
    ToneFolder music(0.4, {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                           QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    StartedWindow s({toNative(music.file("d.wav")), toNative(music.file("b.wav"))}, QString());
    frmMain& w = s.w();
    QStringList captions;
    QObject::connect(&w, &QWidget::windowTitleChanged,
                     [&](const QString& t) { captions.append(t); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.PlayState == 1; }, 5000));
    EXPECT_EQ(SelectedRows(*w.File1), (QList<int>{1, 3}));
    EXPECT_EQ(w.CurrentIndex, 1);
    EXPECT_EQ(w.PlayState, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.CurrentIndex == 3; }, 10000));
    // b.wav's caption may come before or after the connection above.
    captions.removeAll(QStringLiteral("b.wav - Sonivane"));
    EXPECT_EQ(captions, QStringList{QStringLiteral("d.wav - Sonivane")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.PlayState == 0; }, 10000));
}

TEST(CommandLineWindow, AMissingPathStartsAsUsual) {
    ToneFolder saved(0.2);
    StartedWindow s({"/no/such/file.wav"}, saved.path());
    EXPECT_EQ(s.cl.errors,
              QByteArrayList{"sonivane: /no/such/file.wav: No such file or directory"});
    EXPECT_EQ(s.w().Dir1->Path(), saved.path());
    EXPECT_EQ(s.w().File1->ListCount(), 3);
    EXPECT_EQ(s.w().PlayState, 0);
}

TEST(CommandLineWindow, AFolderNamedInBytesThatAreNotUtf8Opens) {
    QTemporaryDir root;
    const QByteArray folder = toNative(root.path()) + "/Caf\xe9 \xff\"Mix\"";
    ASSERT_TRUE(MakeFolders(folder).ok());
    // sox is handed the name as text, so the tone is made beside and moved in.
    const QString tone = MakeTone(root.path(), QStringLiteral("t.wav"), 0.2);
    ASSERT_EQ(::rename(toNative(tone).constData(), folder + "/t.wav"), 0);
    {
        StartedWindow s({folder}, QString());
        EXPECT_TRUE(s.cl.errors.isEmpty());
        EXPECT_EQ(toNative(s.w().Dir1->Path()), folder);
        EXPECT_EQ(s.w().File1->ListCount(), 1);
        EXPECT_EQ(s.w().File1->List(0), QStringLiteral("t.wav"));
        EXPECT_TRUE(s.savedAfterClose().contains("Path=" + folder + "\n"));
    }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    EXPECT_EQ(::unlink(folder + "/t.wav"), 0);
    EXPECT_EQ(::rmdir(folder.constData()), 0);
}
