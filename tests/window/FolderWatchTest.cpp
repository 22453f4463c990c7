// The shown folder is watched: files that appear, go or are renamed there reach the file
// list without F5, the selection and the sound staying as they are; bursts of changes
// are read once per interval.
#include "platform/files/FolderWatch.h"
#include "analysis/Analyzer.h"
#include "main_window/FileList.h"
#include "main_window/FileListModel.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

bool Rename(const QString& from, const QString& to) {
    return ::rename(toNative(from).constData(), toNative(to).constData()) == 0;
}

QStringList SelectedNames(const FileList& list) {
    QStringList names;
    for (const int row : SelectedRows(list))
        names.append(list.List(row));
    return names;
}

// Appends a block to a file and closes it, as a recorder that writes in steps does.
bool AppendBlock(const QString& path) {
    const int fd =
        ::open(toNative(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const char block[4096] = {};
    const bool written = ::write(fd, block, sizeof block) == ssize_t(sizeof block);
    return ::close(fd) == 0 && written;
}

} // namespace

// Each change on disk reaches the list by itself. The selected files stay selected by
// name, the file that plays sounds on under its caption, and it keeps its place in the
// play-through whatever rows came or went above it.
TEST(FolderWatch, TheListFollowsTheFolderWithoutF5) {
    ToneFolder music(6.0,
                     {QStringLiteral("b.wav"), QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    QTemporaryDir elsewhere;
    const QString incoming = MakeTone(elsewhere.path(), QStringLiteral("moved in.wav"), 0.5);
    WindowHarness h(music.path());
    frmMain& w = h.w();
    FileList& list = *w.File1;
    h.clickFile(0);
    h.clickFile(2, Qt::ControlModifier);
    ASSERT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
    ASSERT_EQ(SelectedNames(list), (QStringList{QStringLiteral("b.wav"), QStringLiteral("d.wav")}));

    const struct {
        const char* what;
        std::function<bool()> change;
        QStringList names;
        QStringList selected;
    } steps[] = {
        {"a file written above the playing one",
         [&] { return !MakeTone(music.path(), QStringLiteral("a.wav"), 0.5).isEmpty(); },
         {"a.wav", "b.wav", "c.wav", "d.wav"},
         {"b.wav", "d.wav"}},
        {"a file removed",
         [&] { return ::unlink(toNative(music.file(QStringLiteral("c.wav"))).constData()) == 0; },
         {"a.wav", "b.wav", "d.wav"},
         {"b.wav", "d.wav"}},
        {"a selected file renamed",
         [&] {
             return Rename(music.file(QStringLiteral("d.wav")),
                           music.file(QStringLiteral("e.wav")));
         },
         {"a.wav", "b.wav", "e.wav"},
         {"b.wav"}},
        {"a file moved in from another folder",
         [&] { return Rename(incoming, music.file(QStringLiteral("0 moved in.wav"))); },
         {"0 moved in.wav", "a.wav", "b.wav", "e.wav"},
         {"b.wav"}},
        {"a file moved out",
         [&] { return Rename(music.file(QStringLiteral("a.wav")), elsewhere.path() + "/a.wav"); },
         {"0 moved in.wav", "b.wav", "e.wav"},
         {"b.wav"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const long before = h.status("Position");
        ASSERT_TRUE(step.change());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Names(list) == step.names; }, 5000))
            << Names(list).join(u',').toStdString();
        EXPECT_EQ(SelectedNames(list), step.selected);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
        EXPECT_EQ(w.State(), PlaybackState::Playing);
        EXPECT_EQ(list.List(w.player().Current()), QStringLiteral("b.wav"));
        EXPECT_GT(h.status("Position"), before); // not started again
    }
    EXPECT_EQ(w.Dir1->Path(), music.path());
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// A recorder writing a take in the shown folder: the take appears once, and the list is
// not read again while the take grows; the selection and the current file stay.
TEST(FolderWatch, ATakeBeingWrittenAppearsOnceAndLeavesTheListAlone) {
    ToneFolder music;
    WindowHarness h(music.path());
    FileList& list = *h.w().File1;
    h.clickFile(1);
    int resets = 0;
    QObject::connect(list.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    const QString take = music.file(QStringLiteral("take.wav"));
    QElapsedTimer writing;
    writing.start();
    while (writing.elapsed() < 2000) {
        ASSERT_TRUE(AppendBlock(take));
        QTest::qWait(10);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.ListCount() == 4; }, 5000));
    QTest::qWait(2 * FolderWatch::kDefaultIntervalMs);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(SelectedRows(list), QList<int>{1});
    EXPECT_EQ(list.ListIndex(), 1);
}

// Changes that come faster than the interval are told at most once per interval; only
// the folder watched last counts.
TEST(FolderWatch, BurstsAreToldOncePerIntervalAndOnlyForTheFolderWatched) {
    QTemporaryDir before, watched;
    sonivane::FolderWatch watch;
    ASSERT_TRUE(watch.Watch(before.path()));
    ASSERT_TRUE(watch.Watch(watched.path()));
    EXPECT_EQ(watch.Folder(), watched.path());
    QSignalSpy told(&watch, &sonivane::FolderWatch::Changed);

    ASSERT_TRUE(AppendBlock(before.path() + QStringLiteral("/x.wav")));
    QTest::qWait(2 * sonivane::FolderWatch::kDefaultIntervalMs);
    EXPECT_EQ(told.count(), 0);

    QElapsedTimer writing;
    writing.start();
    while (writing.elapsed() < 2000) {
        ASSERT_TRUE(AppendBlock(watched.path() + QStringLiteral("/take.wav")));
        QTest::qWait(5);
    }
    const qint64 ms = writing.elapsed();
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.count() > 0; }, 5000));
    QTest::qWait(2 * sonivane::FolderWatch::kDefaultIntervalMs);
    EXPECT_GE(told.count(), 1);
    EXPECT_LE(told.count(), ms / sonivane::FolderWatch::kDefaultIntervalMs + 2);

    // Stopped, nothing is told; a folder that cannot be watched says why.
    watch.Stop();
    told.clear();
    ASSERT_TRUE(AppendBlock(watched.path() + QStringLiteral("/take.wav")));
    QTest::qWait(2 * sonivane::FolderWatch::kDefaultIntervalMs);
    EXPECT_EQ(told.count(), 0);
    const FileResult missing = watch.Watch(watched.path() + QStringLiteral("/gone"));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.kind(), FileError::NotFound);
    EXPECT_TRUE(watch.Folder().isEmpty());
}

// A file written again in place, under the same name, is analysed again without F5: the
// analysis of its new sound replaces the old one.
TEST(FolderWatch, AFileWrittenInPlaceIsAnalysedAgain) {
    ToneFolder music(1.0);
    QTemporaryDir other;
    const QString longer = MakeTone(other.path(), QStringLiteral("c.wav"), 3.0);
    WindowHarness h(music.path());
    frmMain& w = h.w();
    const std::string c = toNative(music.file(QStringLiteral("c.wav"))).toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.analyzer().Find(c) != nullptr; }, 30000));
    const std::int64_t frames = w.analyzer().Find(c)->facts.frames;
    EXPECT_EQ(frames, 44100);

    const int fd = ::open(c.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const QByteArray bytes = ReadBytes(toNative(longer));
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ASSERT_EQ(::close(fd), 0);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto analysis = w.analyzer().Find(c);
            return analysis && analysis->facts.frames == 3 * 44100;
        },
        30000));
    EXPECT_EQ(Names(*w.File1), (QStringList{"a.wav", "b.wav", "c.wav"}));
}

// With a filter, only the entries it names count: other files written and subfolders
// made there are not told; a sound file is, also one renamed into its name.
TEST(FolderWatch, OnlyTheEntriesTheFilterNamesAreTold) {
    QTemporaryDir folder;
    sonivane::FolderWatch watch(nullptr,
                                [](const QByteArray& name) { return name.endsWith(".wav"); });
    ASSERT_TRUE(watch.Watch(folder.path()));
    QSignalSpy told(&watch, &sonivane::FolderWatch::Changed);
    ASSERT_TRUE(AppendBlock(folder.path() + QStringLiteral("/notes.txt")));
    ASSERT_TRUE(AppendBlock(folder.path() + QStringLiteral("/take.wav.part")));
    ASSERT_EQ(::mkdir(toNative(folder.path() + QStringLiteral("/sub.wav")).constData(), 0755), 0);
    QTest::qWait(2 * sonivane::FolderWatch::kDefaultIntervalMs);
    EXPECT_EQ(told.count(), 0);
    ASSERT_TRUE(Rename(folder.path() + QStringLiteral("/take.wav.part"),
                       folder.path() + QStringLiteral("/take.wav")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return told.count() == 1; }, 5000));
}
