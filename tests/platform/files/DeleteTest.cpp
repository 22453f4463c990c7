/*
 * Exercises FO_DELETE through ShellFileOperation, with ScriptedDialogs giving queued yes/no
 * answers and recording each confirmation and warning text. A global environment points HOME and
 * XDG_DATA_HOME at a fresh temporary folder before any test runs, so the home trash that Trashed
 * and TrashInfo look into lies under that folder's "data" subfolder. Each test makes files in its
 * own temporary folder and runs Del, with FOF_ALLOWUNDO for the trash or with 0 for a permanent
 * delete. It then checks the result, where each file ended up, the .trashinfo text, the dialog
 * texts and, in one test, the log lines. Tests that need an ext4 or tmpfs volume of their own skip
 * when it cannot be made.
 */
#include "platform/files/NativePath.h"
#include "platform/files/ShellFileOperation.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// Every test process gets a home of its own, with its own trash, before any test runs.
class PrivateHome : public ::testing::Environment {
public:
    // Runs once per process, before any test; XDG_DATA_HOME is derived through DataHome, which
    // reads HOME back, so the HOME setenv must come first.
    void SetUp() override {
        home_ = std::make_unique<QTemporaryDir>();
        // An invalid temporary folder stops setup here, before the environment is changed.
        ASSERT_TRUE(home_->isValid());
        ::setenv("HOME", toNative(home_->path()).constData(), 1);
        ::setenv("XDG_DATA_HOME", toNative(DataHome()).constData(), 1);
    }
    // The external rm removes the whole tree, trashed names that are not UTF-8 included, before
    // the QTemporaryDir is released.
    void TearDown() override {
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), home_->path()});
        home_.reset();
    }
    // Reads HOME from the environment, so after SetUp it yields "<temporary home>/data", the same
    // folder given as XDG_DATA_HOME; Trashed and TrashInfo build on it.
    static QString DataHome() { return fromNative(::getenv("HOME")) + QStringLiteral("/data"); }

private:
    // Held by pointer so the folder is made in SetUp rather than at static initialisation, and
    // released in TearDown.
    std::unique_ptr<QTemporaryDir> home_;
};

// A namespace-scope initialiser registers the environment without any code in main; gtest takes
// ownership of the new object.
[[maybe_unused]] ::testing::Environment* const privateHome =
    ::testing::AddGlobalTestEnvironment(new PrivateHome);

// Each test gets its own temporary folder and a ShellFileOperation built on a fresh
// ScriptedDialogs.
class Delete : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.isValid()); }
    // Removed with rm -rf for the same reason as the private home: names that are not UTF-8.
    void TearDown() override {
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), tmp_.path()});
    }

    // The name is raw bytes turned into a path through fromNative, so it reaches the disk
    // unchanged; a failed write is reported with the name, but the path is still returned.
    QString File(const QString& folder, const QByteArray& name, const QByteArray& data) {
        const QString path = folder + u'/' + fromNative(name);
        EXPECT_TRUE(Write(path, data)) << name.constData();
        return path;
    }
    // The files go in as one path list from MakePathList, and the target is an empty QString
    // because a delete has none.
    FileOpResult Del(const QStringList& files, std::uint16_t flags) {
        return shell.RunShellFileOp(MakePathList(files), QString(), FO_DELETE, flags);
    }
    // Where the home trash keeps a deleted file's data: Trash/files under the private data home.
    static QString Trashed(const QByteArray& name) {
        return PrivateHome::DataHome() + QStringLiteral("/Trash/files/") + fromNative(name);
    }
    // Where the home trash keeps the matching info file: Trash/info, with ".trashinfo" added to
    // the name.
    static QString TrashInfo(const QByteArray& name) {
        return PrivateHome::DataHome() + QStringLiteral("/Trash/info/") + fromNative(name) +
               QStringLiteral(".trashinfo");
    }

    QTemporaryDir tmp_;
    ScriptedDialogs dialogs;
    // Declared after dialogs, so dialogs is already constructed when shell is built from it.
    ShellFileOperation shell{dialogs};
};

} // namespace

// One "no" leaves all six files in place; one "yes" moves each to the home trash with an info
// file, while the decoy ab.wav stays.
TEST_F(Delete, ToTrashAfterConfirmationWithInfoFile) {
    // The names bring blanks, quotes, a star, a line break, bytes that are not UTF-8 and a
    // question mark; each file holds its own name, so the bytes found in the trash show which file
    // landed where.
    const QByteArray names[] = {"take one.wav",
                                "quote\" 'x'.wav",
                                "star*.wav",
                                "new\nline.wav",
                                "bad \xff latin1 caf\xe9.wav",
                                "a?.wav"};
    QStringList files;
    for (const QByteArray& name : names)
        files.append(File(tmp_.path(), name, name));
    // ab.wav is what "a?.wav" would match as a pattern; it staying in place shows the names are
    // taken literally.
    File(tmp_.path(), "ab.wav", "stays");

    // A single "no" is queued, since one question covers all six files.
    dialogs.confirmAnswers = {false};
    EXPECT_EQ(Del(files, FOF_ALLOWUNDO), FileOpResult::Cancelled);
    ASSERT_EQ(dialogs.confirmations.size(), 1);
    // The question counts the files it covers: six names give "these 6 files".
    EXPECT_TRUE(dialogs.confirmations[0].contains(QStringLiteral("these 6 files to the Trash")));
    for (const QString& file : files)
        EXPECT_TRUE(Exists(file));

    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Del(files, FOF_ALLOWUNDO), FileOpResult::Done);
    for (const QByteArray& name : names) {
        // The hex form keeps the trace readable for names with a line break or bytes that are not
        // UTF-8.
        SCOPED_TRACE(name.toHex().constData());
        EXPECT_FALSE(Exists(tmp_.path() + u'/' + fromNative(name)));
        EXPECT_EQ(Bytes(Trashed(name)), name);
        const QByteArray info = Bytes(TrashInfo(name));
        // Only the header, the Path key and the DeletionDate key are checked here; the Path
        // encoding is checked in the volume-trash test.
        EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.constData();
        EXPECT_TRUE(info.contains("DeletionDate="));
    }
    // The decoy is the only entry left in the folder.
    EXPECT_EQ(Entries(tmp_.path()), QList<QByteArray>{"ab.wav"});
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << dialogs.warnings.join(u'\n').toStdString();
}

// With flags 0 the delete is permanent: "no" keeps the file, "yes" removes it, and nothing appears
// in the home trash; the question quotes the file's name.
TEST_F(Delete, PermanentDeleteOnlyAfterConfirmation) {
    const QString file = File(tmp_.path(), "gone.wav", "x");
    dialogs.confirmAnswers = {false};
    EXPECT_EQ(Del({file}, 0), FileOpResult::Cancelled);
    EXPECT_TRUE(Exists(file));
    ASSERT_EQ(dialogs.confirmations.size(), 1);
    EXPECT_TRUE(
        dialogs.confirmations[0].contains(QStringLiteral("permanently delete \"gone.wav\"")));

    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Del({file}, 0), FileOpResult::Done);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(Exists(Trashed("gone.wav")));
}

// On an ext4 volume with no shared .Trash, the file goes to $topdir/.Trash-$uid on that volume,
// with its info file, and not to the home trash.
TEST_F(Delete, OnAnotherVolumeGoesToThatVolumesTrash) {
    Ext4Volume volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    const QString file = File(volume.path(), "field recording.wav", "rec");
    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Del({file}, FOF_ALLOWUNDO), FileOpResult::Done);
    // The per-user trash folder carries the uid in decimal, for example ".Trash-1000" for uid
    // 1000.
    const QString trash = volume.path() + QStringLiteral("/.Trash-%1").arg(::getuid());
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Bytes(trash + QStringLiteral("/files/field recording.wav")), "rec");
    EXPECT_TRUE(Exists(trash + QStringLiteral("/info/field recording.wav.trashinfo")));
    EXPECT_FALSE(Exists(Trashed("field recording.wav")));
}

// A volume in memory (tmpfs) keeps no trash: a real volume without one.
TEST_F(Delete, WithoutTrashAsksBeforeDeletingForGood) {
    // A tmpfs of 4 MiB, enough for the two one-byte files.
    TmpfsMount volume("4m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    const QString a = File(volume.path(), "a.wav", "a");
    const QString b = File(volume.path(), "b.wav", "b");

    // The first "yes" answers the delete question, and the "no" answers the second question, that
    // the files cannot go to the Trash.
    dialogs.confirmAnswers = {true, false};
    // Turning down that second question gives Incomplete, not Cancelled, and both files keep their
    // data.
    EXPECT_EQ(Del({a, b}, FOF_ALLOWUNDO), FileOpResult::Incomplete);
    ASSERT_EQ(dialogs.confirmations.size(), 2); // one question holds for both files
    // The second question names a.wav; the count of two shows that one question serves both files.
    EXPECT_TRUE(dialogs.confirmations[1].contains(QStringLiteral("cannot be moved to the Trash")));
    EXPECT_TRUE(dialogs.confirmations[1].contains(QStringLiteral("a.wav")));
    EXPECT_EQ(Bytes(a), "a");
    EXPECT_EQ(Bytes(b), "b");

    // The recorded questions are cleared so the second run counts from zero.
    dialogs.confirmations.clear();
    // Two "yes" answers delete both files for good, leave the volume empty and bring no warning
    // dialog.
    dialogs.confirmAnswers = {true, true};
    EXPECT_EQ(Del({a, b}, FOF_ALLOWUNDO), FileOpResult::Done);
    EXPECT_EQ(dialogs.confirmations.size(), 2);
    EXPECT_TRUE(Entries(volume.path()).isEmpty());
    EXPECT_TRUE(dialogs.warnings.isEmpty());
}

// What a delete logs: a trash that a volume lacks is a warning, once per file, with its
// reason; a failure the user reads in a dialog is a debug line, off by default; a delete
// that works logs nothing.
TEST_F(Delete, LogsTheTrashUnavailableAsAWarningAndDialogFailuresAtDebugLevel) {
    TmpfsMount volume("4m");
    if (!volume.ok())
        GTEST_SKIP() << "needs a tmpfs of its own (root): " << volume.why().toStdString();
    // A logging rule that turns on debug output for every sonivane category.
    const QString debugOn = QStringLiteral("sonivane.*.debug=true");
    // Each case gives the folder for x.wav and the log rules, and whether x.wav is made first. It
    // also gives the expected counts of sonivane.files warnings and debug lines, and the fragments
    // the first such line must hold.
    struct Case {
        const char* name;
        QString folder;
        QString rules;
        bool present;
        int warnings;
        int debugLines;
        QStringList says;
    };
    // For example, a missing file with debug off logs nothing, while with debug on it logs one
    // debug line holding "Cannot delete" and the errno text.
    const QList<Case> cases = {
        {"the home trash takes it", tmp_.path(), {}, true, 0, 0, {}},
        {"the home trash takes it, debug on", tmp_.path(), debugOn, true, 0, 0, {}},
        {"a tmpfs volume has no trash",
         volume.path(),
         {},
         true,
         1,
         0,
         {QStringLiteral("trash unavailable for ") + volume.path() + QStringLiteral("/x.wav"),
          QStringLiteral("lives in memory")}},
        {"a missing file, debug off", tmp_.path(), {}, false, 0, 0, {}},
        {"a missing file, debug on",
         tmp_.path(),
         debugOn,
         false,
         0,
         1,
         {QStringLiteral("Cannot delete"), QStringLiteral("No such file or directory")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.folder + QStringLiteral("/x.wav");
        if (c.present)
            File(c.folder, "x.wav", "x");
        // "Yes" answers the delete question and "no" answers the trash-unavailable question, so
        // the tmpfs case stops without deleting.
        dialogs.confirmAnswers = {true, false};
        // The capture starts after x.wav is made, so only the delete's output is counted, under
        // the case's rules.
        const LogCapture log(c.rules);
        (void)Del({file}, FOF_ALLOWUNDO);
        const QList<LogLine> warnings = log.Lines(QtWarningMsg, QStringLiteral("sonivane.files"));
        const QList<LogLine> debug = log.Lines(QtDebugMsg, QStringLiteral("sonivane.files"));
        // Every captured line must be a sonivane.files warning or debug line; any other output
        // fails here.
        EXPECT_EQ(log.Lines().size(), warnings.size() + debug.size()); // only ours
        ASSERT_EQ(warnings.size(), c.warnings);
        ASSERT_EQ(debug.size(), c.debugLines);
        // The warning is checked when one is expected, otherwise the debug line, otherwise empty
        // text, which passes only because those cases list no fragments.
        const QString text = c.warnings > 0     ? warnings[0].text
                             : c.debugLines > 0 ? debug[0].text
                                                : QString();
        for (const QString& part : c.says)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        // -f lets the removal pass when x.wav is already in the trash or was never made, so the
        // next case starts clean.
        test::Run(QStringLiteral("rm"), {QStringLiteral("-f"), file});
    }
}

// A missing first file gives one warning with its name and errno text and the result Incomplete,
// yet the existing file after it still goes to the trash.
TEST_F(Delete, MissingFileIsReportedWithItsNameAndReason) {
    const QString kept = File(tmp_.path(), "kept.wav", "k");
    dialogs.confirmAnswers = {true};
    EXPECT_EQ(Del({tmp_.path() + QStringLiteral("/never there.wav"), kept}, FOF_ALLOWUNDO),
              FileOpResult::Incomplete);
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("never there.wav")));
    EXPECT_TRUE(dialogs.warnings[0].contains(QStringLiteral("No such file or directory")));
    EXPECT_FALSE(Exists(kept));
    EXPECT_EQ(Bytes(Trashed("kept.wav")), "k");
}

// A volume's shared $topdir/.Trash is used (its folder for our uid) only when it is a real
// folder with the sticky bit, owned by root or by us; otherwise $topdir/.Trash-$uid.
TEST_F(Delete, VolumeTrashUsesTheSharedTrashOnlyWhenStickyAndNotALink) {
    Ext4Volume volume;
    if (!volume.ok())
        GTEST_SKIP() << volume.why().toStdString();
    // The uid in decimal, used in both per-user folder names.
    const QString uid = QString::number(::getuid());
    const QString shared = volume.path() + QStringLiteral("/.Trash");
    const QString own = volume.path() + QStringLiteral("/.Trash-") + uid;
    const QString elsewhere = volume.path() + QStringLiteral("/elsewhere");
    // elsewhere is a sticky, world-writable folder that the link in kind 2 points to; the chmod
    // repeats the mode because the umask masks the mode given to mkdir.
    ASSERT_EQ(::mkdir(toNative(elsewhere).constData(), 01777), 0);
    ASSERT_EQ(::chmod(toNative(elsewhere).constData(), 01777), 0);
    const struct {
        const char* what;
        int kind; // 0 sticky folder, 1 folder without sticky bit, 2 link to a sticky folder,
                  // 3 sticky folder of another user (who may rename anything in it)
        bool usesShared;
    } cases[] = {
        {"sticky folder", 0, true},
        {"no sticky bit", 1, false},
        {"link", 2, false},
        {"another user's sticky folder", 3, false},
    };
    // A running number gives each case's file its own name, for example "take 2.wav" in the second
    // case.
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // Each case starts with neither the shared .Trash nor .Trash-$uid present.
        test::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), shared, own});
        if (row.kind == 2) {
            ASSERT_EQ(::symlink(toNative(elsewhere).constData(), toNative(shared).constData()), 0);
        } else {
            ASSERT_EQ(::mkdir(toNative(shared).constData(), 0777), 0);
            // Kind 1 gets mode 0777, with no sticky bit; kinds 0 and 3 get 01777.
            ASSERT_EQ(::chmod(toNative(shared).constData(), row.kind == 1 ? 0777 : 01777), 0);
            if (row.kind == 3) {
                // Hands the shared folder to uid and gid 65534, so its owner is neither root nor,
                // unless the test runs as that uid, us; chown needs the right to do so, and the
                // assert fails otherwise.
                ASSERT_EQ(::chown(toNative(shared).constData(), 65534, 65534), 0);
            }
        }
        const QByteArray name = "take " + QByteArray::number(++n) + ".wav";
        const QString file = File(volume.path(), name, name);
        dialogs.confirmAnswers = {true};
        EXPECT_EQ(Del({file}, FOF_ALLOWUNDO), FileOpResult::Done);
        // The shared trash keeps the user's files in .Trash/<uid>; every refused kind falls back
        // to .Trash-<uid>.
        const QString trash = row.usesShared ? shared + u'/' + uid : own;
        EXPECT_EQ(Bytes(trash + QStringLiteral("/files/") + fromNative(name)), name);
        const QByteArray info =
            Bytes(trash + QStringLiteral("/info/") + fromNative(name) + ".trashinfo");
        // A volume's trash names the file relative to the volume's top.
        EXPECT_TRUE(info.contains("\nPath=take%20" + QByteArray::number(n) + ".wav\n"))
            << info.constData();
        // Nothing is written through the link into the folder it points to.
        EXPECT_EQ(Entries(elsewhere).isEmpty(), true);
        // $topdir/.Trash-$uid is made only when it is used.
        EXPECT_EQ(Exists(own), !row.usesShared);
    }
    EXPECT_TRUE(dialogs.warnings.isEmpty()) << dialogs.warnings.join(u'\n').toStdString();
}
