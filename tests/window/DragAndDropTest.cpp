// Files dragged out of the file list, and folders and sound files dropped on the window.
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/FileUris.h"
#include "platform/files/NativePath.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// A folder for names that are not UTF-8, which QDir cannot remove.
struct Scratch {
    QTemporaryDir dir;
    ~Scratch() { Run(QStringLiteral("rm"), {QStringLiteral("-rf"), dir.path()}); }
    QString path() const { return dir.path(); }
    // A tone under any name: sox gets a plain one, the name is given natively.
    QString tone(const QByteArray& name, int freq = 440) const {
        const QString plain = MakeTone(path(), QStringLiteral(".making.wav"), 3.0, freq);
        const QString target = path() + u'/' + fromNative(name);
        EXPECT_EQ(::rename(toNative(plain).constData(), toNative(target).constData()), 0);
        return target;
    }
};

const QByteArray kOddNames[] = {"take one.wav", "new\nline.wav", "bad \xff caf\xe9.wav",
                                "100% #1?.wav"};

// A drag from another program carrying `data` as text/uri-list, over the file list:
// whether the window took it as it entered, as it moved, and when it was let go.
struct DropResult {
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};
enum class Steps { Enter = 1, Move = 2, Drop = 4, All = 7 };
DropResult Drop(frmMain& w, const QByteArray& data, Steps steps = Steps::All) {
    QMimeData mime;
    mime.setData(kUriList, data);
    const QPointF at = w.File1->geometry().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    DropResult r;
    if (int(steps) & int(Steps::Enter)) {
        QDragEnterEvent enter(at.toPoint(), offered, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        r.enterAccepted = enter.isAccepted();
    }
    if (int(steps) & int(Steps::Move)) {
        QDragMoveEvent move(at.toPoint() + QPoint(3, 3), offered, &mime, Qt::LeftButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        r.moveAccepted = move.isAccepted();
    }
    if (int(steps) & int(Steps::Drop)) {
        QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        r.dropAccepted = drop.isAccepted();
        r.action = drop.dropAction();
    }
    return r;
}

QModelIndexList SelectedIndexes(const FileList& list) {
    QModelIndexList out;
    for (const int row : SelectedRows(list))
        out.append(list.model()->index(row, 0));
    return out;
}

} // namespace

// The selected files leave as file URIs of their bytes, in the list's order, offered
// for copying only: nothing is taken from the folder.
TEST(DragOut, TheSelectedFilesLeaveAsUrisOfTheirBytes) {
    Scratch music;
    for (const QByteArray& name : kOddNames)
        music.tone(name);
    music.tone("plain.wav");
    WindowHarness h(music.path());
    FileList& list = *h.w().File1;
    ASSERT_EQ(list.ListCount(), 5);
    EXPECT_TRUE(list.dragEnabled());
    EXPECT_EQ(list.dragDropMode(), QAbstractItemView::DragOnly);
    EXPECT_EQ(list.model()->supportedDragActions(), Qt::CopyAction);
    EXPECT_EQ(list.defaultDropAction(), Qt::CopyAction);

    // Selected from the bottom up, with a Ctrl+click, as a person might.
    const int odd1 = int(Names(list).indexOf(fromNative(QByteArray("bad \xff caf\xe9.wav"))));
    const int odd2 = int(Names(list).indexOf(fromNative(QByteArray("new\nline.wav"))));
    const int odd3 = int(Names(list).indexOf(fromNative(QByteArray("100% #1?.wav"))));
    ASSERT_TRUE(odd1 >= 0 && odd2 >= 0 && odd3 >= 0);
    h.clickFile(std::max({odd1, odd2, odd3}));
    for (const int row : {odd1, odd2, odd3})
        if (row != std::max({odd1, odd2, odd3}))
            h.clickFile(row, Qt::ControlModifier);
    ASSERT_EQ(SelectedRows(list).size(), 3);
    for (const QModelIndex& index : SelectedIndexes(list))
        EXPECT_TRUE(list.model()->flags(index) & Qt::ItemIsDragEnabled);

    std::unique_ptr<QMimeData> mime(list.model()->mimeData(SelectedIndexes(list)));
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->formats(), QStringList{kUriList});
    const QByteArray data = mime->data(kUriList);
    QByteArray expected;
    for (const int row : SelectedRows(list))
        expected += "file://" +
                    toNative(music.path() + u'/' + list.List(row)).toPercentEncoding("/") + "\r\n";
    EXPECT_EQ(data, expected);
    // Read back, each names the very file on disk, which is still there.
    const QStringList paths = LocalPathsOfUriList(data);
    ASSERT_EQ(paths.size(), 3);
    for (const QString& path : paths)
        EXPECT_EQ(::access(toNative(path).constData(), R_OK), 0) << toNative(path).toStdString();
    EXPECT_EQ(list.ListCount(), 5);
}

// Files dragged from one window's list and dropped on another window: its folder opens,
// the files are selected and the first plays, whatever their names.
TEST(DropOn, SoundFilesOpenTheirFolderSelectedAndPlaying) {
    Scratch music;
    int freq = 300;
    for (const QByteArray& name : kOddNames)
        music.tone(name, freq += 60);
    music.tone("zz not dropped.wav");
    ToneFolder elsewhere;
    WindowHarness source(music.path(), false);
    WindowHarness h(elsewhere.path());
    for (const QByteArray& name : kOddNames) {
        SCOPED_TRACE(name.toStdString());
        FileList& from = *source.w().File1;
        const int sourceRow = int(Names(from).indexOf(fromNative(name)));
        ASSERT_GE(sourceRow, 0);
        std::unique_ptr<QMimeData> mime(
            from.model()->mimeData({from.model()->index(sourceRow, 0)}));
        ASSERT_NE(mime, nullptr);

        const DropResult r = Drop(h.w(), mime->data(kUriList));
        EXPECT_TRUE(r.enterAccepted);
        EXPECT_TRUE(r.dropAccepted);
        EXPECT_EQ(r.action, Qt::CopyAction);
        EXPECT_EQ(h.w().Dir1->Path(), music.path());
        EXPECT_EQ(h.w().File1->Path(), music.path());
        // Selected once the drop has returned, as a start argument is.
        const FileList& list = *h.w().File1;
        const int row = int(Names(list).indexOf(fromNative(name)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.FileName() == fromNative(name); }));
        EXPECT_EQ(SelectedRows(list), QList<int>{row});
        EXPECT_EQ(h.w().State(), PlaybackState::Playing);
        EXPECT_EQ(h.w().player().Current(), row);
        EXPECT_TRUE(h.w().windowTitle().endsWith(QStringLiteral(" - Sonivane")));
        // Shown again elsewhere before the next drop.
        h.w().Dir1->setPath(elsewhere.path());
    }
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// Several files of one folder: all selected, playing in the list's order; dropped files
// of another folder, and files the list does not show, are left out.
TEST(DropOn, SeveralFilesOfOneFolderAreSelected) {
    ToneFolder music(3.0, {"a.wav", "b.wav", "c.wav", "d.wav"});
    ToneFolder other(0.5);
    QTemporaryDir misc;
    const QString text = misc.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(WriteBytes(QFile::encodeName(text), "x"));
    WindowHarness h(other.path());
    const DropResult r = Drop(
        h.w(), FileUriList({music.file("c.wav"), other.file("a.wav"), text, music.file("a.wav")}));
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_EQ(h.w().Dir1->Path(), music.path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.w().State() == PlaybackState::Playing; }));
    EXPECT_EQ(SelectedRows(*h.w().File1), (QList<int>{0, 2}));
    EXPECT_EQ(h.w().windowTitle(), QStringLiteral("a.wav - Sonivane"));
}

// A folder opens in the panes, nothing plays; the first folder of several wins.
TEST(DropOn, AFolderOpensInThePanes) {
    Scratch music;
    QDir(music.path()).mkdir(QStringLiteral("sub"));
    const QString odd = music.path() + u'/' + fromNative(QByteArray("odd \xff\nfolder"));
    ASSERT_EQ(::mkdir(toNative(odd).constData(), 0755), 0);
    music.tone("odd \xff\nfolder/x.wav");
    ToneFolder elsewhere;
    WindowHarness h(elsewhere.path());
    const DropResult r = Drop(h.w(), FileUriList({odd, music.path() + QStringLiteral("/sub")}));
    EXPECT_TRUE(r.enterAccepted);
    EXPECT_TRUE(r.moveAccepted);
    EXPECT_TRUE(r.dropAccepted);
    EXPECT_EQ(h.w().Dir1->Path(), odd);
    // A link to a folder opens the folder it leads to.
    const QString link = music.path() + QStringLiteral("/link");
    ASSERT_EQ(::symlink(toNative(odd).constData(), toNative(link).constData()), 0);
    h.w().Dir1->setPath(elsewhere.path());
    EXPECT_TRUE(Drop(h.w(), FileUriList({link})).dropAccepted);
    EXPECT_EQ(h.w().Dir1->Path(), odd);
    EXPECT_EQ(Names(*h.w().File1), QStringList{"x.wav"});
    EXPECT_TRUE(SelectedRows(*h.w().File1).isEmpty());
    QTest::qWait(200);
    EXPECT_EQ(h.w().State(), PlaybackState::Idle);
}

// What the window cannot open is refused at the door, and the panes stay as they were.
TEST(DropOn, WhatCannotBeOpenedIsRefused) {
    ToneFolder shown;
    QTemporaryDir misc;
    const QString text = misc.path() + QStringLiteral("/notes.txt");
    ASSERT_TRUE(WriteBytes(QFile::encodeName(text), "x"));
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"a file of another kind", FileUriList({text})},
        {"a path that does not exist", FileUriList({misc.path() + QStringLiteral("/gone.wav")})},
        {"a file on another host",
         "file://elsewhere.example" + QFile::encodeName(shown.file("a.wav")) + "\r\n"},
        {"a web address", "https://example.org/a.wav\r\n"},
        {"nothing", ""},
    };
    WindowHarness h(shown.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DropResult r = Drop(h.w(), c.data);
        EXPECT_FALSE(r.enterAccepted);
        EXPECT_FALSE(r.dropAccepted);
        EXPECT_EQ(h.w().Dir1->Path(), shown.path());
    }
    EXPECT_EQ(h.w().State(), PlaybackState::Idle);
}

// While a file operation runs, a drop would change the panes under it: refused, also
// when the drag entered before the operation started.
TEST(DropOn, NoDropWhileAFileOperationRuns) {
    ToneFolder shown, music;
    WindowHarness h(shown.path());
    const QByteArray data = FileUriList({music.file("b.wav")});
    {
        frmMain::OperationScope running(h.w());
        const DropResult r = Drop(h.w(), data);
        EXPECT_FALSE(r.enterAccepted);
        EXPECT_FALSE(r.moveAccepted);
        EXPECT_FALSE(r.dropAccepted);
        EXPECT_EQ(h.w().Dir1->Path(), shown.path());
    }
    EXPECT_TRUE(Drop(h.w(), data, Steps::Enter).enterAccepted);
    {
        frmMain::OperationScope running(h.w());
        const DropResult r = Drop(h.w(), data, Steps(int(Steps::Move) | int(Steps::Drop)));
        EXPECT_FALSE(r.moveAccepted);
        EXPECT_FALSE(r.dropAccepted);
        EXPECT_EQ(h.w().Dir1->Path(), shown.path());
    }
    // Afterwards the same drop is taken.
    const DropResult r = Drop(h.w(), data);
    EXPECT_TRUE(r.enterAccepted && r.moveAccepted && r.dropAccepted);
    EXPECT_EQ(h.w().Dir1->Path(), music.path());
}

// Qt hands a drop to the innermost widget that accepts drops: over the file list (and
// every other control) that is the window.
TEST(DropOn, EveryControlLeavesTheDropToTheWindow) {
    ToneFolder shown;
    WindowHarness h(shown.path());
    frmMain& w = h.w();
    EXPECT_TRUE(w.acceptDrops());
    for (QWidget* control : w.findChildren<QWidget*>()) {
        if (control->acceptDrops())
            ADD_FAILURE() << control->metaObject()->className() << " "
                          << control->objectName().toStdString() << " takes drops itself";
    }
}

// 10,000 files dropped, or named at start: selected exactly, in one step, with one run
// of the click handling, and the first of them plays. Every seventh file is left out, so
// that the selection is many ranges, and the names come in reverse order.
TEST(DropOn, TenThousandFilesAreSelectedInOneStepAndTheFirstPlays) {
    constexpr int kFiles = 10000;
    QTemporaryDir music, source;
    const QString tone = MakeTone(source.path(), QStringLiteral("tone.wav"), 2.0);
    QStringList names, named;
    QList<int> expected;
    for (int i = 0; i < kFiles; ++i) {
        names.append(QStringLiteral("take %1.wav").arg(i, 5, 10, QLatin1Char('0')));
        ASSERT_EQ(::link(toNative(tone).constData(),
                         toNative(music.path() + u'/' + names[i]).constData()),
                  0);
        if (i % 7 != 3) {
            named.prepend(names[i]);
            expected.append(i);
        }
    }
    enum class Way { Drop, StartArguments };
    for (const Way way : {Way::Drop, Way::StartArguments}) {
        SCOPED_TRACE(way == Way::Drop ? "dropped" : "named at start");
        ToneFolder elsewhere;
        WindowHarness h(way == Way::Drop ? elsewhere.path() : QString(), false, {},
                        [&](frmMainServices& s) {
                            if (way == Way::StartArguments) {
                                s.startFolder = music.path();
                                s.startFiles = named;
                            }
                        });
        frmMain& w = h.w();
        int clicks = 0;
        QObject::connect(w.File1, &FileList::Click, [&] { ++clicks; });
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        if (way == Way::Drop) {
            QStringList paths;
            for (const QString& name : named)
                paths.append(music.path() + u'/' + name);
            EXPECT_TRUE(Drop(w, FileUriList(paths)).dropAccepted);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Playing; }));
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(w.File1->ListCount(), kFiles);
        EXPECT_EQ(SelectedRows(*w.File1), expected);
        EXPECT_EQ(w.File1->ListIndex(), 0);
        EXPECT_EQ(w.player().Current(), 0);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("take 00000.wav - Sonivane"));
        EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
    }
}
