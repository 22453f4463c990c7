#include "file_ops/FileOperations.h"
#include "file_ops/FolderPicker.h"
#include "file_ops/TargetFolders.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "support/FileFixtures.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

[[maybe_unused]] ::testing::Environment* const privateTrash =
    ::testing::AddGlobalTestEnvironment(new PrivateTrash);

// A tone under any name (sox is handed a plain one; the name is given natively).
QString Tone(const QString& folder, const QString& name, double seconds, int freq = 440) {
    const QString plain = MakeTone(folder, QStringLiteral(".making.wav"), seconds, freq);
    const QString path = folder + u'/' + name;
    EXPECT_EQ(::rename(toNative(plain).constData(), toNative(path).constData()), 0);
    return path;
}

// A temporary folder removed with rm: QDir cannot remove names that are not UTF-8.
struct ScratchDir {
    QTemporaryDir dir;
    ~ScratchDir() { Run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()}); }
    QString path() const { return dir.path(); }
};

// True when the channel is open and its position moves on.
bool Advancing(WindowHarness& h) {
    const long start = h.status("Position");
    return start >= 0 && QTest::qWaitFor([&] { return h.status("Position") > start + 100; }, 3000);
}

// A tooltip as Qt shows it: read as markup when it looks like markup.
QString ShownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// a.wav (2 s), b.wav (2.5 s), c.wav (3 s) in a source folder, and a target folder. The
// lengths tell which file the channel has open.
class FileOps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(src.isValid() && dst.isValid());
        a = Tone(src.path(), QStringLiteral("a.wav"), 2.0, 440);
        b = Tone(src.path(), QStringLiteral("b.wav"), 2.5, 550);
        c = Tone(src.path(), QStringLiteral("c.wav"), 3.0, 660);
        h = std::make_unique<WindowHarness>(src.path());
        ASSERT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    }
    frmMain& w() { return h->w(); }
    ScriptedDialogs& dialogs() { return *h->dialogs; }
    void ExpectPlaying(const QString& name, long lengthMs) {
        EXPECT_EQ(w().windowTitle(), name + QStringLiteral(" - Sonivane"));
        EXPECT_EQ(w().State(), PlaybackState::Playing);
        EXPECT_EQ(h->status("Length"), lengthMs);
        EXPECT_TRUE(Advancing(*h)) << name.toStdString();
    }
    void ExpectNoWarnings() {
        EXPECT_TRUE(dialogs().warnings.isEmpty()) << dialogs().warnings.join(u'\n').toStdString();
    }

    QTemporaryDir src, dst;
    QString a, b, c;
    std::unique_ptr<WindowHarness> h;
};

} // namespace

TEST_F(FileOps, MoveTakesThePlayingFileAndPlaysTheNext) {
    h->clickFile(1);
    ExpectPlaying(QStringLiteral("b.wav"), 2500);
    const QByteArray original = Bytes(b);
    w().Targets->SetPath(3, dst.path());

    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(w().cmdMove[3], Qt::LeftButton);
    EXPECT_GE(timer.elapsed(), 300); // the hourglass is seen
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_EQ(Bytes(dst.path() + QStringLiteral("/b.wav")), original);
    EXPECT_FALSE(Exists(b));
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "c.wav"}));
    EXPECT_EQ(SelectedRows(*w().File1), QList<int>{1});
    EXPECT_EQ(w().File1->ListIndex(), 1);
    EXPECT_EQ(w().player().Current(), 1);
    ExpectPlaying(QStringLiteral("c.wav"), 3000);
    ExpectNoWarnings();
}

TEST_F(FileOps, MovingTheLastItemPlaysTheNewLastAndAnEmptiedFolderPlaysNothing) {
    w().Targets->SetPath(1, dst.path());
    h->clickFile(2);
    QTest::mouseClick(w().cmdMove[1], Qt::LeftButton);
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav"}));
    ExpectPlaying(QStringLiteral("b.wav"), 2500);

    h->clickFile(0);
    h->clickFile(1, Qt::ShiftModifier);
    QTest::mouseClick(w().cmdMove[1], Qt::LeftButton);
    EXPECT_TRUE(Names(*w().File1).isEmpty());
    EXPECT_EQ(Entries(dst.path()), (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(h->status("Position"), -1); // closed, nothing opened
    ExpectNoWarnings();
}

// A range selected top-down has its bottom as the current item; what plays after the
// range is gone is the file that now stands where its first file stood, as for one file.
TEST_F(FileOps, AfterARangeIsGoneTheFileBelowItPlays) {
    w().Targets->SetPath(1, dst.path());
    const struct {
        const char* prefix;
        Qt::Key key;
    } cases[] = {{"m", Qt::Key_1}, {"r", Qt::Key_Delete}};
    h->input->shift = true; // a delete for good, asked once
    for (const auto& row : cases) {
        SCOPED_TRACE(row.prefix);
        const QString p = QString::fromLatin1(row.prefix);
        // p1 and p2 are the range; p3 (3.5 s) is to play next, not p4 (4 s).
        const double seconds[] = {1.0, 1.0, 3.5, 4.0};
        for (int n = 1; n <= 4; ++n)
            Tone(src.path(), p + QString::number(n) + QStringLiteral(".wav"), seconds[n - 1],
                 300 + 100 * n);
        w().File1->Refresh();
        const int first = int(Names(*w().File1).indexOf(p + QStringLiteral("1.wav")));
        ASSERT_GE(first, 0);
        h->clickFile(first);
        h->clickFile(first + 1, Qt::ShiftModifier);
        ASSERT_EQ(w().File1->ListIndex(), first + 1);
        dialogs().confirmAnswers = {true};
        QTest::keyClick(w().File1, row.key,
                        row.key == Qt::Key_Delete ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(Names(*w().File1).mid(first),
                  (QStringList{p + QStringLiteral("3.wav"), p + QStringLiteral("4.wav")}));
        EXPECT_EQ(SelectedRows(*w().File1), QList<int>{first});
        ExpectPlaying(p + QStringLiteral("3.wav"), 3500);
    }
    h->input->shift = false;
    EXPECT_EQ(Entries(dst.path()), (QList<QByteArray>{"m1.wav", "m2.wav"}));
    EXPECT_EQ(dialogs().confirmations.size(), 1);
    ExpectNoWarnings();
}

TEST_F(FileOps, CopyKeepsPlaybackAndSelection) {
    h->clickFile(1);
    ASSERT_TRUE(Advancing(*h));
    const long before = h->status("Position");
    w().Targets->SetPath(2, dst.path());
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(w().cmdCopy[2], Qt::LeftButton);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    EXPECT_EQ(Bytes(dst.path() + QStringLiteral("/b.wav")), Bytes(b));
    EXPECT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(SelectedRows(*w().File1), QList<int>{1});
    EXPECT_GT(h->status("Position"), before); // the channel was never closed
    ExpectPlaying(QStringLiteral("b.wav"), 2500);
    ExpectNoWarnings();
}

TEST_F(FileOps, RefusedTargetsChangeNothing) {
    const QString emptyMsg =
        QStringLiteral("Destination is empty! Click right to select a destination folder!");
    const QString selfMsg = QStringLiteral("You cannot copy or move files to itself!");
    const QString link = dst.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(toNative(src.path()).constData(), toNative(link).constData()), 0);
    const QString dotted = src.path() + QStringLiteral("/../") + BaseName(src.path());
    const struct {
        QString target;
        QString message;
    } cases[] = {
        {QString(), emptyMsg}, {src.path(), selfMsg}, {src.path() + u'/', selfMsg},
        {dotted, selfMsg},     {link, selfMsg},
    };
    h->clickFile(1);
    for (const auto& row : cases) {
        SCOPED_TRACE(row.target.toStdString());
        for (QPushButton* button : {w().cmdMove[4], w().cmdCopy[4]}) {
            dialogs().warnings.clear();
            w().Targets->SetPath(4, row.target);
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(dialogs().warnings, QStringList{row.message});
            EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
            EXPECT_EQ(SelectedRows(*w().File1), QList<int>{1});
            EXPECT_TRUE(dialogs().browseCalls.empty()); // a left click opens no picker
        }
    }
    ExpectPlaying(QStringLiteral("b.wav"), 2500);
}

TEST_F(FileOps, NothingSelectedDoesNothing) {
    h->clickFile(0);
    h->clickFile(0, Qt::ControlModifier); // deselected; a.wav plays on
    ASSERT_TRUE(SelectedRows(*w().File1).isEmpty());
    w().Targets->SetPath(1, dst.path());
    h->input->shift = true;
    for (QPushButton* button : {w().cmdMove[1], w().cmdCopy[1], w().cmdDeleteFiles})
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(dialogs().confirmations.isEmpty());
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_TRUE(Entries(dst.path()).isEmpty());
    ExpectPlaying(QStringLiteral("a.wav"), 2000);
    ExpectNoWarnings();
}

TEST_F(FileOps, FoldersDifferingInLetterCaseAreTwoFolders) {
    const QString lower = dst.path() + QStringLiteral("/music");
    const QString upper = dst.path() + QStringLiteral("/Music");
    ASSERT_EQ(::mkdir(toNative(lower).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(toNative(upper).constData(), 0755), 0);
    Tone(lower, QStringLiteral("x.wav"), 1.0);
    w().Dir1->setPath(lower);
    w().Targets->SetPath(5, upper);
    h->clickFile(0);
    QTest::mouseClick(w().cmdMove[5], Qt::LeftButton);
    EXPECT_EQ(Entries(upper), QList<QByteArray>{"x.wav"});
    EXPECT_TRUE(Entries(lower).isEmpty());
    ExpectNoWarnings();
}

TEST_F(FileOps, DeleteToTrashForGoodOrNotAtAll) {
    const struct {
        const char* what;
        bool shift;
        bool confirm;
        bool inTrash;
        bool kept;
    } cases[] = {
        {"trash", false, true, true, false},
        {"for good", true, true, false, false},
        {"declined", false, false, false, true},
        {"declined with shift", true, false, false, true},
    };
    int n = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const QString name = QStringLiteral("del%1.wav").arg(++n);
        const QString path = Tone(src.path(), name, 1.0);
        const QByteArray original = Bytes(path);
        w().File1->Refresh();
        const int index = int(Names(*w().File1).indexOf(name));
        ASSERT_GE(index, 0);
        h->clickFile(index);
        h->input->shift = row.shift;
        dialogs().confirmations.clear();
        dialogs().confirmAnswers = {row.confirm};
        QTest::mouseClick(w().cmdDeleteFiles, Qt::LeftButton);
        h->input->shift = false;

        EXPECT_EQ(dialogs().confirmations.size(), 1);
        EXPECT_EQ(Exists(path), row.kept);
        EXPECT_EQ(Exists(PrivateTrash::Files() + name), row.inTrash);
        if (row.inTrash) {
            EXPECT_EQ(Bytes(PrivateTrash::Files() + name), original);
            EXPECT_TRUE(Exists(PrivateTrash::Files() + QStringLiteral("../info/") + name +
                               QStringLiteral(".trashinfo")));
        }
        // Whatever happened, the item now at the old place plays.
        ASSERT_EQ(SelectedRows(*w().File1).size(), 1);
        EXPECT_EQ(w().windowTitle(), w().File1->List(SelectedRows(*w().File1).first()) +
                                         QStringLiteral(" - Sonivane"));
        EXPECT_EQ(w().State(), PlaybackState::Playing);
    }
    EXPECT_EQ(Entries(src.path()),
              (QList<QByteArray>{"a.wav", "b.wav", "c.wav", "del3.wav", "del4.wav"}));
    ExpectNoWarnings();
}

TEST_F(FileOps, RenameAsksOverTheWindowAndPlaysTheRenamedFile) {
    h->clickFile(0);
    dialogs().inputAnswers = {QStringLiteral("b.mp3")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    ASSERT_EQ(dialogs().inputCalls.size(), 1u);
    const auto& call = dialogs().inputCalls.front();
    EXPECT_EQ(call.title, QStringLiteral("Rename File"));
    EXPECT_EQ(call.prompt, QStringLiteral("Enter new name for the file"));
    EXPECT_EQ(call.defaultText, QStringLiteral("a.wav"));
    // A box of 363 x 148 pixels centred over the window.
    const QPoint centre = call.topLeft + QPoint(363 / 2, 148 / 2);
    EXPECT_LE((centre - w().frameGeometry().center()).manhattanLength(), 2);

    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"b.mp3", "b.wav", "c.wav"}));
    EXPECT_EQ(w().File1->List(SelectedRows(*w().File1).value(0, -1)), QStringLiteral("b.mp3"));
    ExpectPlaying(QStringLiteral("b.mp3"), 2000);
    ExpectNoWarnings();
}

TEST_F(FileOps, RenameTakesTheSelectedItemNotTheCurrentOne) {
    h->clickFile(0);
    h->clickFile(1, Qt::ControlModifier);
    h->clickFile(1, Qt::ControlModifier); // b.wav is current again, but only a.wav is selected
    ASSERT_EQ(SelectedRows(*w().File1), QList<int>{0});
    ASSERT_EQ(w().File1->ListIndex(), 1);
    dialogs().inputAnswers = {QStringLiteral("d.wav")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    ASSERT_EQ(dialogs().inputCalls.size(), 1u);
    EXPECT_EQ(dialogs().inputCalls.front().defaultText, QStringLiteral("a.wav"));
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"b.wav", "c.wav", "d.wav"}));
    ExpectPlaying(QStringLiteral("d.wav"), 2000);
}

TEST_F(FileOps, RenameCaseOnlyAndToAnotherPattern) {
    h->clickFile(2);
    dialogs().inputAnswers = {QStringLiteral("C.wav")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"C.wav", "a.wav", "b.wav"}));
    ExpectPlaying(QStringLiteral("C.wav"), 3000);

    h->clickFile(0);
    dialogs().inputAnswers = {QStringLiteral("a.txt")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"C.wav", "a.txt", "b.wav"}));
    EXPECT_EQ(Names(*w().File1), (QStringList{"b.wav", "C.wav"}));
    EXPECT_TRUE(SelectedRows(*w().File1).isEmpty());
    ExpectNoWarnings();
}

TEST_F(FileOps, RenameThatDoesNothing) {
    // Cancel (an empty answer), the same name, and two selected items: no rename, and the
    // channel keeps playing.
    h->clickFile(0);
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    dialogs().inputAnswers = {QStringLiteral("a.wav")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    EXPECT_EQ(dialogs().inputCalls.size(), 2u);
    EXPECT_TRUE(Advancing(*h));
    h->clickFile(1, Qt::ControlModifier);
    ASSERT_EQ(SelectedRows(*w().File1).size(), 2);
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    EXPECT_EQ(dialogs().inputCalls.size(), 2u);
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
    ExpectPlaying(QStringLiteral("a.wav"), 2000);
    ExpectNoWarnings();
}

TEST_F(FileOps, RenameRefusesNamesOutsideTheFolderAndExistingNames) {
    const QByteArray bBytes = Bytes(b), aBytes = Bytes(a);
    h->clickFile(0);
    for (const QString& name : {QStringLiteral("."), QStringLiteral(".."),
                                QStringLiteral("x/y.wav"), QStringLiteral("../a.wav")}) {
        SCOPED_TRACE(name.toStdString());
        dialogs().warnings.clear();
        dialogs().inputAnswers = {name};
        QTest::mouseClick(w().cmdRename, Qt::LeftButton);
        EXPECT_EQ(dialogs().warnings.size(), 1);
        EXPECT_TRUE(dialogs().warnings.value(0).contains(name));
        EXPECT_TRUE(Advancing(*h)); // refused before the channel was closed
    }
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(Entries(dst.path()), QList<QByteArray>{});

    // Onto an existing name: refused by the shell layer; a.wav is selected again, not b.wav.
    dialogs().warnings.clear();
    dialogs().inputAnswers = {QStringLiteral("b.wav")};
    QTest::mouseClick(w().cmdRename, Qt::LeftButton);
    EXPECT_EQ(dialogs().warnings.size(), 1);
    EXPECT_EQ(Bytes(b), bBytes);
    EXPECT_EQ(Bytes(a), aBytes);
    EXPECT_EQ(SelectedRows(*w().File1), QList<int>{0});
    ExpectPlaying(QStringLiteral("a.wav"), 2000);
}

TEST(FileOpsNames, OddNamesAreMovedLiterally) {
    ScratchDir src, dst;
    const QByteArray names[] = {"take one.wav", "quote\" 'x'.wav", "star*.wav",
                                "a?.wav",       "new\nline.wav",   "bad \xff caf\xe9.wav"};
    QMap<QByteArray, QByteArray> bytes;
    int freq = 300;
    for (const QByteArray& name : names)
        bytes[name] = Bytes(Tone(src.path(), fromNative(name), 0.5, freq += 50));
    Tone(src.path(), QStringLiteral("ab.wav"), 0.5); // what "a?.wav" would match as a pattern
    Tone(src.path(), QStringLiteral("star.wav"), 0.5);
    const QByteArray abBytes = Bytes(src.path() + QStringLiteral("/ab.wav"));

    WindowHarness h(src.path());
    h.w().Targets->SetPath(6, dst.path());
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.toStdString());
        const int row = int(Names(*h.w().File1).indexOf(fromNative(name)));
        ASSERT_GE(row, 0);
        h.clickFile(row);
        QTest::mouseClick(h.w().cmdMove[6], Qt::LeftButton);
        EXPECT_EQ(Bytes(dst.path() + u'/' + fromNative(name)), bytes[name]);
        EXPECT_FALSE(Exists(src.path() + u'/' + fromNative(name)));
    }
    EXPECT_EQ(Entries(src.path()), (QList<QByteArray>{"ab.wav", "star.wav"}));
    EXPECT_EQ(Bytes(src.path() + QStringLiteral("/ab.wav")), abBytes);
    EXPECT_EQ(Entries(dst.path()).size(), qsizetype(std::size(names)));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

TEST(FileOpsNames, QuestionMarkNameIsCopiedAndDeletedAlone) {
    QTemporaryDir src, dst;
    const QString q = Tone(src.path(), QStringLiteral("a?.wav"), 0.5, 500);
    const QString ab = Tone(src.path(), QStringLiteral("ab.wav"), 0.5, 700);
    const QByteArray abBytes = Bytes(ab);
    WindowHarness h(src.path());
    ASSERT_EQ(Names(*h.w().File1), (QStringList{"a?.wav", "ab.wav"}));
    h.w().Targets->SetPath(1, dst.path());
    h.clickFile(0);
    QTest::mouseClick(h.w().cmdCopy[1], Qt::LeftButton);
    EXPECT_EQ(Entries(dst.path()), QList<QByteArray>{"a?.wav"});

    h.input->shift = true;
    h.dialogs->confirmAnswers = {true};
    QTest::mouseClick(h.w().cmdDeleteFiles, Qt::LeftButton);
    EXPECT_FALSE(Exists(q));
    EXPECT_EQ(Bytes(ab), abBytes);
    EXPECT_EQ(Names(*h.w().File1), QStringList{"ab.wav"});
}

TEST(TargetFolders, RightClickChoosesTheFolderForBothButtons) {
    QTemporaryDir tmp;
    const QString kept = tmp.path() + QStringLiteral("/kept");
    const QString marked = tmp.path() + QStringLiteral("/<b>x</b>");
    ASSERT_EQ(::mkdir(toNative(kept).constData(), 0755), 0);
    // A folder "b>" inside "<b>x<": the whole path reads "<b>x</b>" at its end.
    ASSERT_EQ(::mkdir(toNative(tmp.path() + QStringLiteral("/<b>x<")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(toNative(marked).constData(), 0755), 0);
    WindowHarness h;
    frmMain& w = h.w();
    w.Targets->SetPath(2, kept + QStringLiteral("/gone"));
    const QString before = w.cmdMove[2]->toolTip();

    // Cancel: slot and tooltips stay.
    QTest::mouseClick(w.cmdCopy[2], Qt::RightButton);
    ASSERT_EQ(h.dialogs->browseCalls.size(), 1u);
    EXPECT_EQ(h.dialogs->browseCalls[0].title, QStringLiteral("Select Target No 2"));
    EXPECT_EQ(h.dialogs->browseCalls[0].startFolder, kept + u'/');
    EXPECT_EQ(w.Targets->Path(2), kept + QStringLiteral("/gone"));
    EXPECT_EQ(w.cmdCopy[2]->toolTip(), before);
    EXPECT_EQ(w.cmdMove[2]->toolTip(), before);

    const struct {
        QPushButton* button;
        QString answer;
    } picks[] = {{w.cmdMove[2], kept}, {w.cmdCopy[2], marked}};
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.answer.toStdString());
        h.dialogs->folderAnswers = {pick.answer};
        QTest::mouseClick(pick.button, Qt::RightButton);
        EXPECT_EQ(w.Targets->Path(2), pick.answer);
        const QString shown = u' ' + pick.answer + u' ';
        EXPECT_EQ(ShownToolTip(w.cmdCopy[2]->toolTip()), shown);
        EXPECT_EQ(ShownToolTip(w.cmdMove[2]->toolTip()), shown);
    }
    EXPECT_EQ(w.cmdMove[2]->toolTip(), w.cmdCopy[2]->toolTip());
    EXPECT_EQ(h.dialogs->browseCalls.back().startFolder, kept); // started at the slot
    EXPECT_EQ(h.dialogs->browseCalls.back().title, QStringLiteral("Select Target No 2"));
    EXPECT_EQ(w.Targets->Path(1), QString()); // other slots untouched
    EXPECT_TRUE(h.dialogs->warnings.isEmpty());
}

// A saved target is shown as written after a restart too (without the blanks a pick
// adds), also when its name looks like markup.
TEST(TargetFolders, SavedFolderShowsInBothTooltipsAsWritten) {
    QTemporaryDir tmp;
    const QString marked = tmp.path() + QStringLiteral("/<b>x</b>");
    ASSERT_EQ(::mkdir(toNative(tmp.path() + QStringLiteral("/<b>x<")).constData(), 0755), 0);
    ASSERT_EQ(::mkdir(toNative(marked).constData(), 0755), 0);
    const QString plain = tmp.path() + QStringLiteral("/kept");
    ASSERT_EQ(::mkdir(toNative(plain).constData(), 0755), 0);
    QTemporaryDir settings;
    ASSERT_TRUE(WriteBytes(toNative(settings.path() + QStringLiteral("/Sonivane.ini")),
                           "[Settings]\nCopyMoveToPath2=" + toNative(marked) +
                               "\nCopyMoveToPath3=" + toNative(plain) + "\n"));
    WindowHarness h(QString(), true, settings.path());
    frmMain& w = h.w();
    ASSERT_EQ(w.Targets->Path(2), marked);
    EXPECT_EQ(ShownToolTip(w.cmdCopy[2]->toolTip()), marked);
    EXPECT_EQ(ShownToolTip(w.cmdMove[2]->toolTip()), marked);
    EXPECT_EQ(w.cmdCopy[3]->toolTip(), plain);
    EXPECT_EQ(w.cmdMove[3]->toolTip(), plain);
}

TEST(TargetFolders, FolderTheSettingsFileCannotHoldIsRefused) {
    QTemporaryDir tmp;
    const QString broken = tmp.path() + QStringLiteral("/two\nlines");
    ASSERT_EQ(::mkdir(toNative(broken).constData(), 0755), 0);
    WindowHarness h;
    h.dialogs->folderAnswers = {broken};
    QTest::mouseClick(h.w().cmdMove[4], Qt::RightButton);
    EXPECT_EQ(h.dialogs->warnings.size(), 1);
    EXPECT_EQ(h.w().Targets->Path(4), QString());
    EXPECT_EQ(h.w().cmdMove[4]->toolTip(), QStringLiteral("empty ( click right to edit )"));

    // A name the picker decoded wrongly (U+FFFD for a byte that is not UTF-8) is not a
    // folder that exists: refused, never created later by a move.
    ASSERT_EQ(::mkdir((toNative(tmp.path()) + "/caf\xe9").constData(), 0755), 0);
    h.dialogs->folderAnswers = {tmp.path() + QStringLiteral("/caf\uFFFD")};
    QTest::mouseClick(h.w().cmdMove[4], Qt::RightButton);
    EXPECT_EQ(h.dialogs->warnings.size(), 2);
    EXPECT_EQ(h.w().Targets->Path(4), QString());
}

TEST(TargetFolders, NearestExistingFolderLooksOneLevelUp) {
    QTemporaryDir tmp;
    const QString t = tmp.path();
    ASSERT_EQ(::mkdir(toNative(t + QStringLiteral("/keep")).constData(), 0755), 0);
    MakeTone(t, QStringLiteral("file.wav"), 0.1);
    const struct {
        QString path, expected;
    } cases[] = {
        {t + QStringLiteral("/keep"), t + QStringLiteral("/keep")},
        {t + QStringLiteral("/keep/"), t + QStringLiteral("/keep/")},
        {t + QStringLiteral("/keep/old"), t + QStringLiteral("/keep/")},
        {t + QStringLiteral("/keep/old/"), t + QStringLiteral("/keep/")},
        {t + QStringLiteral("/file.wav"), t + u'/'},
        {t + QStringLiteral("/gone/old"), QString()},
        {QStringLiteral("/"), QStringLiteral("/")},
        {QStringLiteral("no-folder-here"), QString()},
        {QString(), QString()},
    };
    for (const auto& row : cases)
        EXPECT_EQ(NearestExistingFolder(row.path), row.expected) << row.path.toStdString();
}

namespace {

// A person at the real dialogs. Every 20 ms it looks at the screen: a message box that
// has been open for `readingMs` gets the next answer of the script, given through the
// window system, so that a window blocking the box blocks the answer as it would block a
// person. An answer that does not close the box within 2 s is noted, and the box is then
// closed from outside so that the test ends. A progress window seen at the same time as a
// box is noted too.
class Person {
public:
    struct Answer {
        Qt::Key key = Qt::Key_unknown; // a key, or else
        QString button;                // a click on the button of this text
    };
    std::deque<Answer> answers;
    int readingMs = 1000;
    QStringList questions;      // texts of the boxes seen
    QStringList problems;       // what a person could not do
    bool progressShown = false; // a progress window was seen at all
    bool progressOverQuestion = false;

    Person() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
        timer_.start();
    }

private:
    void look() {
        QMessageBox* box = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* b = qobject_cast<QMessageBox*>(top); b && b->isVisible())
                box = b;
            if (qobject_cast<QProgressDialog*>(top) && top->isVisible())
                progressShown = true;
        }
        if (!box)
            return;
        if (progressShown && VisibleProgress())
            progressOverQuestion = true;
        if (box != box_) {
            box_ = box;
            answered_ = false;
            open_.start();
            questions.append(box->text());
        }
        if (!answered_ && open_.elapsed() >= readingMs) {
            answered_ = true;
            open_.start();
            if (answers.empty()) {
                problems.append(QStringLiteral("unexpected: ") + box->text());
                box->reject();
                return;
            }
            const Answer a = answers.front();
            answers.pop_front();
            QWindow* window = box->windowHandle();
            if (a.button.isEmpty()) {
                QTest::keyClick(window, a.key);
                return;
            }
            for (QAbstractButton* b : box->buttons())
                if (b->text() == a.button)
                    QTest::mouseClick(window, Qt::LeftButton, {},
                                      b->mapTo(box, b->rect().center()));
            return;
        }
        if (answered_ && open_.elapsed() > 2000) {
            problems.append(QStringLiteral("the answer never reached: ") + box->text());
            box->reject();
        }
    }
    static bool VisibleProgress() {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(top) && top->isVisible())
                return true;
        return false;
    }

    QTimer timer_;
    QPointer<QMessageBox> box_;
    bool answered_ = false;
    QElapsedTimer open_;
};

// Runs `input` from the first round of events that the next file operation lets through,
// as keys and clicks typed during a move arrive; notes whether an operation was running.
void DuringTheMove(const std::function<void()>& input, bool& duringMove) {
    QTimer::singleShot(0, [input, &duringMove] {
        duringMove = QApplication::overrideCursor() != nullptr; // the operation's hourglass
        input();
    });
}

void ClickRow(FileList* list, int row) {
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Files of ~8 MiB in a source folder on the disk, targets on a tmpfs of their own: every
// move copies, and the progress is updated (and events handled) for each MiB. The window
// asks through Qt's real dialogs.
class MoveAcrossDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!targets.ok())
            GTEST_SKIP() << targets.why().toStdString();
        for (int n = 1; n <= 3; ++n) {
            slot[n] = targets.path() + QStringLiteral("/t%1").arg(n);
            ASSERT_EQ(::mkdir(toNative(slot[n]).constData(), 0755), 0);
        }
        int freq = 300;
        for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
            const QString path = MakeTone(src.path(), QString::fromLatin1(name), 48.0, freq += 100);
            original[QString::fromLatin1(name)] = Bytes(path);
        }
        h = std::make_unique<WindowHarness>(src.path(), true, QString(),
                                            WindowHarness::DialogKind::Real);
        for (int n = 1; n <= 3; ++n)
            w().Targets->SetPath(n, slot[n]);
        ASSERT_EQ(Names(*w().File1), (QStringList{"a.wav", "b.wav", "c.wav", "d.wav"}));
    }
    frmMain& w() { return h->w(); }
    // Handles events until `done` holds (checked between events, never inside a handler).
    bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    void ExpectHolds(const QString& folder, const QStringList& names) {
        QList<QByteArray> expected;
        for (const QString& n : names)
            expected.append(n.toUtf8());
        EXPECT_EQ(Entries(folder), expected) << folder.toStdString();
        for (const QString& n : names)
            EXPECT_TRUE(Bytes(folder + u'/' + n) == original[n]) << n.toStdString();
    }

    TmpfsMount targets{"128m"};
    QTemporaryDir src;
    std::array<QString, 4> slot;
    QMap<QString, QByteArray> original;
    std::unique_ptr<WindowHarness> h;
};

} // namespace

// Typing 1, 2, 3 fast sorts three successive files, each exactly once, and a click made
// meanwhile is dropped: no operation and no play starts inside another.
TEST_F(MoveAcrossDevices, KeysTypedDuringAMoveActAfterItInOrder) {
    Person person;
    h->clickFile(0);
    ASSERT_EQ(QApplication::focusWidget(), w().File1);
    bool duringMove = false;
    DuringTheMove(
        [&] {
            QTest::keyClick(w().File1, Qt::Key_2);
            ClickRow(w().File1, 3); // d.wav
            QTest::keyClick(w().File1, Qt::Key_3);
        },
        duringMove);
    QTest::keyClick(w().File1, Qt::Key_1);
    // The last key moves c.wav; then nothing more is to happen.
    EXPECT_TRUE(WaitFor([&] { return Exists(slot[3] + QStringLiteral("/c.wav")); }));
    QTest::qWait(300);

    EXPECT_TRUE(duringMove);
    ExpectHolds(slot[1], {QStringLiteral("a.wav")});
    ExpectHolds(slot[2], {QStringLiteral("b.wav")});
    ExpectHolds(slot[3], {QStringLiteral("c.wav")});
    ExpectHolds(src.path(), {QStringLiteral("d.wav")});
    EXPECT_EQ(SelectedRows(*w().File1), QList<int>{0});
    EXPECT_EQ(w().windowTitle(), QStringLiteral("d.wav - Sonivane"));
    EXPECT_TRUE(person.questions.isEmpty()) << person.questions.join(u'\n').toStdString();
}

// A close asked for during a move waits for its end: the window does not shut down under
// the move, and no file starts playing after the window has gone.
TEST_F(MoveAcrossDevices, ACloseDuringAMoveComesAfterIt) {
    Person person;
    h->clickFile(0);
    bool duringMove = false;
    DuringTheMove([&] { w().close(); }, duringMove);
    QTest::keyClick(w().File1, Qt::Key_1);
    EXPECT_TRUE(duringMove);
    EXPECT_TRUE(WaitFor([&] { return !w().isVisible(); }));
    QTest::qWait(300);
    ExpectHolds(slot[1], {QStringLiteral("a.wav")});
    EXPECT_EQ(h->status("Position"), -1); // nothing open, nothing playing
    EXPECT_TRUE(person.questions.isEmpty()) << person.questions.join(u'\n').toStdString();
}

// Once the progress window shows, it is the window the keys go to, and Escape cancels.
TEST_F(MoveAcrossDevices, TheProgressWindowTakesTheKeysAndEscapeCancels) {
    Person person;
    // A slow disk: each round of events takes 150 ms, so the move of one file takes over
    // a second and the progress window shows.
    QTimer slow;
    slow.setInterval(0);
    QObject::connect(&slow, &QTimer::timeout, [] { QThread::msleep(150); });
    // Escape goes to whichever window has the keys once the progress window is seen.
    QPointer<QWidget> progress;
    QElapsedTimer seen;
    bool pressed = false;
    QTimer escape;
    escape.setInterval(20);
    QObject::connect(&escape, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (qobject_cast<QProgressDialog*>(top) && top->isVisible() && !progress) {
                progress = top;
                seen.start();
            }
        if (!progress || pressed || !progress->isVisible())
            return;
        if (QGuiApplication::focusWindow() == progress->windowHandle() || seen.elapsed() > 1000) {
            pressed = true;
            EXPECT_EQ(QGuiApplication::focusWindow(), progress->windowHandle());
            if (QGuiApplication::focusWindow())
                QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
        }
    });
    h->clickFile(0);
    slow.start();
    escape.start();
    QTest::keyClick(w().File1, Qt::Key_1);
    slow.stop();
    EXPECT_TRUE(pressed) << "no progress window";
    ExpectHolds(src.path(), {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                             QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    EXPECT_FALSE(Exists(slot[1] + QStringLiteral("/a.wav")));
    EXPECT_TRUE(person.problems.isEmpty()) << person.problems.join(u'\n').toStdString();
}

// A question asked in the middle of a move stays open for a second, longer than the
// progress window waits: it can still be answered by key and by mouse, the answers take
// effect, and no progress window covers it. The work itself is short, so the time spent
// reading does not make a progress window appear at all.
TEST_F(MoveAcrossDevices, QuestionsDuringAMoveCanBeAnswered) {
    ASSERT_TRUE(Write(slot[1] + QStringLiteral("/b.wav"), "older b"));
    ASSERT_TRUE(Write(slot[1] + QStringLiteral("/c.wav"), "older c"));
    Person person;
    person.answers = {{Qt::Key_Return, {}}, {Qt::Key_unknown, QStringLiteral("Skip")}};
    h->clickFile(0);
    h->clickFile(3, Qt::ShiftModifier);
    QTest::keyClick(w().File1, Qt::Key_1);

    EXPECT_TRUE(person.problems.isEmpty()) << person.problems.join(u'\n').toStdString();
    EXPECT_EQ(person.questions.size(), 2);
    EXPECT_FALSE(person.progressOverQuestion);
    EXPECT_FALSE(person.progressShown);
    // Return replaced b.wav, the click on Skip kept the older c.wav and the source of it.
    EXPECT_EQ(Entries(slot[1]), (QList<QByteArray>{"a.wav", "b.wav", "c.wav", "d.wav"}));
    EXPECT_TRUE(Bytes(slot[1] + QStringLiteral("/b.wav")) == original[QStringLiteral("b.wav")]);
    EXPECT_EQ(Bytes(slot[1] + QStringLiteral("/c.wav")), QByteArray("older c"));
    ExpectHolds(src.path(), {QStringLiteral("c.wav")});
}

// A question asked after the progress window has shown: the progress window steps aside
// while the question is open, the answer takes effect, and the operation finishes.
TEST_F(MoveAcrossDevices, AQuestionAfterTheProgressWindowShowedIsNotCovered) {
    ASSERT_TRUE(Write(slot[1] + QStringLiteral("/b.wav"), "older b"));
    Person person;
    person.answers = {{Qt::Key_Return, {}}};
    // A slow disk, so that a.wav alone takes over a second.
    QTimer slow;
    slow.setInterval(0);
    QObject::connect(&slow, &QTimer::timeout, [] { QThread::msleep(150); });
    h->clickFile(0);
    h->clickFile(1, Qt::ShiftModifier);
    slow.start();
    QTest::keyClick(w().File1, Qt::Key_1);
    slow.stop();

    EXPECT_TRUE(person.problems.isEmpty()) << person.problems.join(u'\n').toStdString();
    EXPECT_EQ(person.questions.size(), 1);
    EXPECT_TRUE(person.progressShown);
    EXPECT_FALSE(person.progressOverQuestion);
    ExpectHolds(slot[1], {QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ExpectHolds(src.path(), {QStringLiteral("c.wav"), QStringLiteral("d.wav")});
}

// Ctrl+Z typed during a move waits for its end and then takes that move back: the file
// returns whole, is selected and plays.
TEST_F(MoveAcrossDevices, CtrlZTypedDuringAMoveUndoesItAfterwards) {
    Person person;
    h->clickFile(0);
    bool duringMove = false;
    DuringTheMove([&] { QTest::keyClick(w().File1, Qt::Key_Z, Qt::ControlModifier); }, duringMove);
    QTest::keyClick(w().File1, Qt::Key_1);
    EXPECT_TRUE(
        WaitFor([&] { return w().FileOps->History().IsEmpty() && Names(*w().File1).size() == 4; }));
    QTest::qWait(300);

    EXPECT_TRUE(duringMove);
    ExpectHolds(slot[1], {});
    ExpectHolds(src.path(), {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                             QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    EXPECT_EQ(SelectedRows(*w().File1), QList<int>{0});
    EXPECT_EQ(w().windowTitle(), QStringLiteral("a.wav - Sonivane"));
    EXPECT_TRUE(person.questions.isEmpty()) << person.questions.join(u'\n').toStdString();
}
