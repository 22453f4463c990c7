// The command line `sonivane [FOLDER | FILE...]`: what the real window opens and plays
// (its parsing and the checks of each path: CommandLineParseTest.cpp).
#include "app/CommandLine.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/PosixFileOps.h"
#include "support/CommandLineArgs.h"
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

// The window started as main() starts it with these arguments; the settings file has
// `savedFolder` as the last folder.
struct StartedWindow {
    // Declared first, so it is destroyed last: the window, which writes the settings file when it
    // closes, is gone before its folder is removed.
    QTemporaryDir settings;
    CommandLine cl;
    std::unique_ptr<WindowHarness> h;

    StartedWindow(const std::vector<QByteArray>& args, const QString& savedFolder) {
        // The saved folder is written before the window exists, so the window reads it at start
        // and the command line must either win over it or fall back to it.
        EXPECT_TRUE(WriteBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")),
                               "[Settings]\nPath=" + toNative(savedFolder) + "\n"));
        cl = Resolve(args);
        // The callback passes the resolved folder and files into the services as main() does; `cl`
        // is set before the harness is built, so it is ready whenever the callback runs.
        h = std::make_unique<WindowHarness>(QString(), true, settings.path(),
                                            [this](frmMainServices& s) {
                                                s.startFolder = cl.startFolder;
                                                s.startFiles = cl.startFiles;
                                            });
    }
    frmMain& w() { return h->w(); }
    QByteArray savedAfterClose() {
        // Closing is what saves the settings, so the file is read only after it.
        h->window->close();
        return ReadBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")));
    }
};

} // namespace

TEST(CommandLineWindow, AFolderWinsOverTheSavedFolderAndIsSavedAtClose) {
    ToneFolder saved(0.2);
    // The folder given on the command line holds only x.wav, so a count of 1 shows that its
    // listing is the one shown, not the saved folder's.
    ToneFolder music(0.2, {QStringLiteral("x.wav")});
    StartedWindow s({toNative(music.path())}, saved.path());
    EXPECT_EQ(s.w().Dir1->Path(), music.path());
    EXPECT_EQ(s.w().File1->Path(), music.path());
    EXPECT_EQ(s.w().File1->ListCount(), 1);
    // A folder alone plays nothing.
    EXPECT_EQ(s.w().State(), PlaybackState::Idle);
    EXPECT_TRUE(s.savedAfterClose().contains("Path=" + toNative(music.path()) + "\n"));
}

TEST(CommandLineWindow, AFileOpensItsFolderAndPlays) {
    ToneFolder music(2.0);
    StartedWindow s({toNative(music.file("b.wav"))}, QString());
    frmMain& w = s.w();
    EXPECT_EQ(w.Dir1->Path(), music.path());
    // The files are selected once the window is up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Playing; }, 5000));
    // b.wav is row 1 of a.wav, b.wav and c.wav.
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{1});
    EXPECT_EQ(w.File1->ListIndex(), 1);
    EXPECT_EQ(w.player().Current(), 1);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
    // The length is reported in milliseconds: a 2.0 s tone gives 2000.
    EXPECT_EQ(s.h->status("Length"), 2000);
    // A position past 200 ms shows that the sound really moves on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.h->status("Position") > 200; }, 3000));
}

TEST(CommandLineWindow, SeveralFilesAreSelectedAndPlayOneAfterAnother) {
    ToneFolder music(0.4, {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                           QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    // d.wav is named before b.wav, yet the selection and the play order follow the list: rows 1
    // then 3.
    StartedWindow s({toNative(music.file("d.wav")), toNative(music.file("b.wav"))}, QString());
    frmMain& w = s.w();
    QStringList captions;
    // Every caption is recorded to show that d.wav is the only other file played, with no jump to
    // a.wav or c.wav.
    QObject::connect(&w, &QWidget::windowTitleChanged,
                     [&](const QString& t) { captions.append(t); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Playing; }, 5000));
    EXPECT_EQ(SelectedRows(*w.File1), (QList<int>{1, 3}));
    EXPECT_EQ(w.player().Current(), 1);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.player().Current() == 3; }, 10000));
    // b.wav's caption may come before or after the connection above.
    captions.removeAll(QStringLiteral("b.wav - Sonivane"));
    EXPECT_EQ(captions, QStringList{QStringLiteral("d.wav - Sonivane")});
    // After the last selected file ends, playback stops rather than going on down the list.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Idle; }, 10000));
}

TEST(CommandLineWindow, AMissingPathStartsAsUsual) {
    ToneFolder saved(0.2);
    StartedWindow s({"/no/such/file.wav"}, saved.path());
    // The error is recorded but does not stop the start: the saved folder opens with its three
    // files.
    EXPECT_EQ(s.cl.errors,
              QByteArrayList{"sonivane: /no/such/file.wav: No such file or directory"});
    EXPECT_EQ(s.w().Dir1->Path(), saved.path());
    EXPECT_EQ(s.w().File1->ListCount(), 3);
    EXPECT_EQ(s.w().State(), PlaybackState::Idle);
}

TEST(CommandLineWindow, AFolderNamedInBytesThatAreNotUtf8Opens) {
    QTemporaryDir root;
    // The folder name holds bytes that are not UTF-8 and quote characters, so both the list and
    // the settings file must carry the raw bytes through unchanged.
    const QByteArray folder = toNative(root.path()) + "/Caf\xe9 \xff\"Mix\"";
    ASSERT_TRUE(MakeFolders(folder).ok());
    // sox is handed the name as text, so the tone is made beside and moved in.
    const QString tone = MakeTone(root.path(), QStringLiteral("t.wav"), 0.2);
    // The tone is made in the same temporary root, so the rename stays on one file system.
    ASSERT_EQ(::rename(toNative(tone).constData(), folder + "/t.wav"), 0);
    {
        StartedWindow s({folder}, QString());
        EXPECT_TRUE(s.cl.errors.isEmpty());
        // Comparing native bytes shows that the path survives the round trip through QString.
        EXPECT_EQ(toNative(s.w().Dir1->Path()), folder);
        EXPECT_EQ(s.w().File1->ListCount(), 1);
        EXPECT_EQ(s.w().File1->List(0), QStringLiteral("t.wav"));
        // The closing brace below destroys the window before the folder is removed by hand.
        EXPECT_TRUE(s.savedAfterClose().contains("Path=" + folder + "\n"));
    }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    EXPECT_EQ(::unlink(folder + "/t.wav"), 0);
    // The folder can be removed only once it is empty, so the file goes first.
    EXPECT_EQ(::rmdir(folder.constData()), 0);
}
