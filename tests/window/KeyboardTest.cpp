#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

bool Exists(const QString& path) {
    struct stat st {};
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// Gives a control the focus, as a click or Tab would.
void Focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), w);
}

void AutoRepeat(QWidget* w, QEvent::Type type, Qt::Key key) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(QChar(u'0' + (key - Qt::Key_0))), true);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(Keyboard, ShiftDigitCopiesAndDigitMovesWithTheFolderListFocused) {
    ToneFolder music;
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.CopyMoveToPath[3] = target.path();

    h.clickFile(0);
    Focus(w.Dir1);
    QTest::keyClick(w.Dir1, Qt::Key_3, Qt::ShiftModifier);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));

    h.clickFile(1);
    Focus(w.Dir1);
    QTest::keyClick(w.Dir1, Qt::Key_3);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/b.wav")));
    EXPECT_FALSE(Exists(music.file(QStringLiteral("b.wav"))));
    EXPECT_EQ(Names(*w.File1), (QStringList{QStringLiteral("a.wav"), QStringLiteral("c.wav")}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("c.wav - Sonivane"));
    EXPECT_EQ(w.Dir1->Path(), music.path());
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

TEST(Keyboard, ADigitNeverReachesTheFileListTypeAhead) {
    ToneFolder music(2.0, {QStringLiteral("1 first.wav"), QStringLiteral("2 second.wav")});
    WindowHarness h(music.path());
    frmMain& w = h.w();
    h.clickFile(0);
    ASSERT_EQ(QApplication::focusWidget(), w.File1);

    QTest::keyPress(w.File1, Qt::Key_2);
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{0});
    EXPECT_EQ(w.File1->ListIndex(), 0);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("1 first.wav - Sonivane"));
    // The release acts: slot 2 is empty, which the operation reports.
    QTest::keyRelease(w.File1, Qt::Key_2);
    EXPECT_EQ(h.dialogs->warnings.size(), 1);
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{0});
    EXPECT_TRUE(Exists(music.file(QStringLiteral("2 second.wav"))));
}

TEST(Keyboard, AHeldKeyMovesOneFileAndAStrayReleaseNone) {
    ToneFolder music;
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.CopyMoveToPath[3] = target.path();
    h.clickFile(0);

    // A release whose press never came to the window does nothing, nor does one whose press
    // went to another window (typing "take3" in a box, then releasing 3 after it closed).
    QTest::keyRelease(w.File1, Qt::Key_3);
    QLineEdit box;
    box.show();
    QTest::keyPress(&box, Qt::Key_3);
    QTest::keyRelease(w.File1, Qt::Key_3);
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));

    // Held: press, then release and press pairs that repeat, then the release.
    Focus(w.File1);
    QTest::keyPress(w.File1, Qt::Key_3);
    for (int i = 0; i < 5; ++i) {
        AutoRepeat(w.File1, QEvent::KeyRelease, Qt::Key_3);
        AutoRepeat(w.File1, QEvent::KeyPress, Qt::Key_3);
    }
    QTest::keyRelease(w.File1, Qt::Key_3);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_EQ(Names(*w.File1), (QStringList{QStringLiteral("b.wav"), QStringLiteral("c.wav")}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
}

TEST(Keyboard, F5RefreshesKeepingTheSelectionInListOrder) {
    struct Case {
        const char* gone;
        bool fromDriveList;
        QList<int> selected;
    } cases[] = {
        {"b.wav", true, {0, 1}}, // a.wav and c.wav selected again
        {"a.wav", false, {}},    // a missing name ends the re-selection
    };
    for (const Case& c : cases) {
        ToneFolder music;
        WindowHarness h(music.path());
        frmMain& w = h.w();
        h.clickFile(0);
        h.clickFile(2, Qt::ControlModifier);
        ASSERT_EQ(SelectedRows(*w.File1), (QList<int>{0, 2}));
        ASSERT_EQ(::unlink(toNative(music.file(QString::fromLatin1(c.gone))).constData()), 0);
        QWidget* focus = c.fromDriveList ? static_cast<QWidget*>(w.Drive1) : w.File1;
        Focus(focus);
        QTest::keyClick(focus, Qt::Key_F5);
        EXPECT_EQ(w.File1->ListCount(), 2);
        EXPECT_EQ(SelectedRows(*w.File1), c.selected) << c.gone;
    }
}

TEST(Keyboard, CtrlASelectsEveryFileAndPlaysTheFirstOnce) {
    ToneFolder music(2.0);
    WindowHarness h(music.path());
    frmMain& w = h.w();
    QStringList captions;
    QObject::connect(&w, &QWidget::windowTitleChanged,
                     [&](const QString& t) { captions.append(t); });
    Focus(w.File1);
    QTest::keyClick(w.File1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(*w.File1), (QList<int>{0, 1, 2}));
    EXPECT_EQ(captions, QStringList{QStringLiteral("a.wav - Sonivane")});
    EXPECT_EQ(w.PlayState, PlaybackState::Playing);
    EXPECT_EQ(w.CurrentIndex, 0);
}

TEST(Keyboard, FolderListWalk) {
    QTemporaryDir root;
    const QByteArray base = toNative(root.path());
    for (const char* sub : {"/Music/Rock/Deep", "/Music/Jazz"})
        ASSERT_TRUE(MakeFolders(base + sub).ok());
    const QString music = root.path() + QStringLiteral("/Music");
    const QString rock = music + QStringLiteral("/Rock");
    const QString deep = rock + QStringLiteral("/Deep");

    WindowHarness h(rock);
    FolderList* dir = h.w().Dir1;
    int activated = 0;
    QObject::connect(dir, &QAbstractItemView::activated, [&] { ++activated; });
    Focus(dir);
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(dir, k, m);
    };
    const auto highlighted = [&] { return dir->List(dir->ListIndex()); };

    key(Qt::Key_Return); // the current folder is highlighted: nothing
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Left);
    EXPECT_EQ(dir->Path(), music);
    EXPECT_EQ(highlighted(), rock);
    EXPECT_EQ(h.w().File1->Path(), music);
    key(Qt::Key_Right);
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Right); // highlights the first subfolder
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(highlighted(), deep);
    key(Qt::Key_Left); // back to the current folder
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Right);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    key(Qt::Key_Right); // no subfolder: nothing
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(highlighted(), deep);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    key(Qt::Key_Left, Qt::ShiftModifier); // a modifier held: not ours
    key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    EXPECT_EQ(activated, 0);

    ASSERT_TRUE(dir->setPath(QStringLiteral("/")));
    key(Qt::Key_Left);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), QStringLiteral("/"));
}

TEST(Keyboard, TheDigitRowIsFoundByItsPhysicalKey) {
    ToneFolder music;
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.CopyMoveToPath[3] = target.path();
    h.clickFile(0);
    const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers m, quint32 scan,
                          const QString& text) {
        QKeyEvent e(type, key, m, scan, 0, 0, text);
        QApplication::sendEvent(w.File1, &e);
        return e.isAccepted();
    };
    // Keypad 3 (evdev 81 + 8) is no sorting key.
    send(QEvent::KeyPress, Qt::Key_3, Qt::KeypadModifier, 89, QStringLiteral("3"));
    send(QEvent::KeyRelease, Qt::Key_3, Qt::KeypadModifier, 89, QStringLiteral("3"));
    EXPECT_FALSE(Exists(target.path() + QStringLiteral("/a.wav")));
    // Shift and the third key of the digit row on an AZERTY layout types '"': a copy.
    send(QEvent::KeyPress, Qt::Key_QuoteDbl, Qt::ShiftModifier, 12, QStringLiteral("\""));
    send(QEvent::KeyRelease, Qt::Key_QuoteDbl, Qt::ShiftModifier, 12, QStringLiteral("\""));
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));
}
