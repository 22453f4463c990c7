#include "file_ops/TargetFolders.h"
#include "main_window/FileList.h"
#include "main_window/FilePattern.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"
#include "settings/SettingsLocation.h"
#include "settings/WindowPlacement.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

const QString kEmptySlot = QStringLiteral("empty ( click right to edit )");

// The program's folder with its settings file.
struct SettingsFolder {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QByteArray ini() const { return toNative(dir.path() + QStringLiteral("/Sonivane.ini")); }
    QByteArray bytes() const { return ReadBytes(ini()); }
    void write(const QByteArray& data) const { ASSERT_TRUE(WriteBytes(ini(), data)); }
};

// Lines of the settings file, without blank ones.
QList<QByteArray> Lines(const QByteArray& data) {
    QList<QByteArray> lines = data.split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

QString MakeFolder(const QByteArray& nativePath) {
    EXPECT_TRUE(MakeFolders(nativePath).ok()) << nativePath.toStdString();
    return fromNative(nativePath);
}

// How a person or a tool changes the settings file while the window runs.
enum class Edit {
    InPlace,     // written over, as most editors do
    ByRename,    // a new file renamed over it
    OldTimesBack // written over with its size, then its times set back (touch -r)
};

void EditOnDisk(const QByteArray& ini, const QByteArray& data, Edit how) {
    struct stat before {};
    ASSERT_EQ(::stat(ini.constData(), &before), 0);
    if (how == Edit::ByRename) {
        const QByteArray temporary = ini + ".new";
        ASSERT_TRUE(WriteBytes(temporary, data));
        ASSERT_EQ(::rename(temporary.constData(), ini.constData()), 0);
        return;
    }
    ASSERT_TRUE(WriteBytes(ini, data));
    if (how == Edit::OldTimesBack) {
        ASSERT_EQ(data.size(), before.st_size);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, ini.constData(), times, 0), 0);
    }
}

} // namespace

TEST(Settings, WhatIsWrittenAtCloseIsReadAtTheNextStart) {
    // A folder path longer than 260 characters, not UTF-8, ending in a blank.
    QTemporaryDir root;
    QByteArray deep = toNative(root.path());
    for (int i = 0; i < 5; ++i)
        deep += '/' + QByteArray(60, char('d' + i));
    const QString music = MakeFolder(deep + "/caf\xe9 ");
    ASSERT_GT(music.size(), 300);
    const QString keep = QStringLiteral("/music/Keep ");
    const QString longTarget = QStringLiteral("/music/") + QString(400, u't');

    SettingsFolder settings;
    {
        WindowHarness h(music, true, settings.path());
        h.w().move(120, 80);
        h.w().Targets->SetPath(1, keep);
        h.w().Targets->SetPath(3, longTarget);
        h.window->close();
    }
    const QList<QByteArray> lines = Lines(settings.bytes());
    EXPECT_TRUE(lines.contains("Left=120"));
    EXPECT_TRUE(lines.contains("Top=80"));
    EXPECT_TRUE(lines.contains("CopyMoveToPath2="));
    EXPECT_TRUE(lines.contains("CopyMoveToPath1=\"/music/Keep \""));

    WindowHarness h(QString(), true, settings.path());
    frmMain& w = h.w();
    EXPECT_EQ(w.Dir1->Path(), music);
    EXPECT_EQ(w.File1->Path(), music);
    EXPECT_EQ(w.pos(), QPoint(120, 80));
    EXPECT_EQ(w.Targets->Path(1), keep);
    EXPECT_EQ(w.cmdCopy[1]->toolTip(), keep);
    EXPECT_EQ(w.cmdMove[1]->toolTip(), keep);
    EXPECT_EQ(w.Targets->Path(3), longTarget);
    EXPECT_EQ(w.cmdMove[3]->toolTip(), longTarget);
    for (const size_t empty : {2, 4, 5, 6}) {
        EXPECT_EQ(w.Targets->Path(empty), QString());
        EXPECT_EQ(w.cmdCopy[empty]->toolTip(), kEmptySlot);
        EXPECT_EQ(w.cmdMove[empty]->toolTip(), kEmptySlot);
    }
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

TEST(Settings, WindowPlaceFromTheFile) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_GT(screen.height(), 300);
    ASSERT_LT(screen.width(), 5000);
    struct Case {
        QByteArray file;
        QPoint place;
    } cases[] = {
        {"[Settings]\nLeft=0\nTop=50\n", {0, 50}},
        {"[Settings]\nLeft=-200\nTop=50\n", {0, 50}},
        {"[Settings]\nLeft=300\n", {300, 300}}, // "top" missing: the value read for "Left"
        {"[Settings]\nLeft=5000\ntop=10\n", {0, 10}},
        {"[settings]\nleft=121.5\nTOP=80abc\n", {122, 80}},
        {"[Settings]\nLeft=100\nTop=-1\n", {100, 0}},
        {"[Settings]\nLeft=abc\nTop=\n", {0, 0}},
        {"", {0, 0}},
    };
    for (const Case& c : cases) {
        SettingsFolder settings;
        if (!c.file.isEmpty())
            settings.write(c.file);
        WindowHarness h(QString(), true, settings.path());
        EXPECT_EQ(h.w().pos(), c.place) << c.file.toStdString();
    }
}

TEST(Settings, ClosingWhileMinimizedKeepsTheSavedPlace) {
    SettingsFolder settings;
    settings.write("[Settings]\nLeft=120\nTop=80\n");
    WindowHarness h(QString(), true, settings.path());
    h.w().move(200, 150);
    h.w().showMinimized();
    ASSERT_TRUE(h.w().isMinimized());
    h.window->close();
    const QList<QByteArray> lines = Lines(settings.bytes());
    EXPECT_TRUE(lines.contains("Left=120"));
    EXPECT_TRUE(lines.contains("Top=80"));
}

TEST(Settings, OtherSectionsKeysAndCommentsSurvive) {
    SettingsFolder settings;
    settings.write("; kept by hand\n\n[Other]\nfoo=bar\n\n[Settings]\n; mine\nCustom=1\n"
                   "CopyMoveToPath2=/music/two\n");
    {
        WindowHarness h(QString(), true, settings.path());
        EXPECT_EQ(h.w().Targets->Path(2), QStringLiteral("/music/two"));
        h.window->close();
    }
    const QList<QByteArray> lines = Lines(settings.bytes());
    for (const char* kept : {"; kept by hand", "[Other]", "foo=bar", "; mine", "Custom=1",
                             "CopyMoveToPath2=/music/two"})
        EXPECT_TRUE(lines.contains(kept)) << kept;
    EXPECT_EQ(lines.count("[Settings]"), 1);
}

TEST(Settings, DamagedFileGivesTheStartValues) {
    QByteArray junk;
    for (int i = 0; i < 8192; ++i)
        junk.append(char((i * 7919 + 13) % 256));
    const QByteArray cases[] = {
        junk, QByteArray(10 << 20, 'x'),                                // one 10 MB line
        "Path=/tmp\nLeft=100\nCopyMoveToPath1=/music/Keep\n",           // keys without a section
        QByteArray("[Settings]\0\nLeft=100\nCopyMoveToPath1=/x\n", 40), // a NUL ends the text
    };
    const QString start = QDir::currentPath();
    for (const QByteArray& data : cases) {
        SettingsFolder settings;
        settings.write(data);
        WindowHarness h(QString(), true, settings.path());
        EXPECT_EQ(h.w().Dir1->Path(), start);
        EXPECT_EQ(h.w().pos(), QPoint(0, 0));
        for (size_t i = 1; i <= 6; ++i)
            EXPECT_EQ(h.w().Targets->Path(i), QString());
        EXPECT_TRUE(h.dialogs->warnings.isEmpty());
        h.window->close();
        // The file written at close reads as a good one.
        WindowHarness again(QString(), false, settings.path());
        EXPECT_EQ(again.w().Dir1->Path(), start);
    }
}

TEST(Settings, AFolderWithALineBreakIsNeverWritten) {
    QTemporaryDir root;
    const QString broken = MakeFolder(toNative(root.path()) + "/two\nlines");
    SettingsFolder settings;
    settings.write("[Settings]\nPath=" + toNative(root.path()) + "\nCopyMoveToPath4=/music/four\n");
    {
        WindowHarness h(broken, true, settings.path());
        ASSERT_EQ(h.w().Dir1->Path(), broken);
        h.w().Targets->SetPath(4, QStringLiteral("/music/a\nb"));
        h.window->close();
    }
    const QList<QByteArray> lines = Lines(settings.bytes());
    EXPECT_TRUE(lines.contains("Path=" + toNative(root.path())));
    EXPECT_TRUE(lines.contains("CopyMoveToPath4=/music/four"));
    EXPECT_FALSE(settings.bytes().contains("lines"));
}

TEST(Settings, AReadOnlyFolderIsSilentlyNotWritten) {
    QTemporaryDir dir;
    const QByteArray mountPoint = toNative(dir.path());
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QByteArray old = "[Settings]\nLeft=120\nTop=80\nCopyMoveToPath1=/music/Keep\n";
    const QByteArray ini = mountPoint + "/Sonivane.ini";
    const bool prepared = WriteBytes(ini, old) && ::mount(nullptr, mountPoint.constData(), nullptr,
                                                          MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    if (prepared) {
        WindowHarness h(QString(), true, dir.path());
        EXPECT_EQ(h.w().Targets->Path(1), QStringLiteral("/music/Keep"));
        h.w().Targets->SetPath(1, QStringLiteral("/music/Other"));
        h.w().move(10, 10);
        h.window->close();
        EXPECT_TRUE(h.dialogs->warnings.isEmpty());
        EXPECT_EQ(ReadBytes(ini), old);
    }
    ::umount2(mountPoint.constData(), MNT_DETACH);
    ASSERT_TRUE(prepared);
}

// Closing the window changes only the values of our keys in a hand-edited file: its byte
// order mark, CRLF line ends, blanks, notes, the first of duplicate keys and the keys of
// other sections stay as they were.
TEST(Settings, AHandEditedFileKeepsEverythingButTheValuesWritten) {
    QTemporaryDir music;
    SettingsFolder settings;
    const QByteArray path = toNative(music.path());
    const QByteArray text = "\xef\xbb\xbf; kept by hand\r\n[Settings]\r\nPath=" + path +
                            "\r\nLeft = 10\r\nTop=20   \r\nCopyMoveToPath1=/music/one\r\n"
                            "CopyMoveToPath2=/old/two\r\nCopyMoveToPath2=/music/two\r\n"
                            "a note without equals\r\nCopyMoveToPath3=\r\nCopyMoveToPath4=\r\n"
                            "CopyMoveToPath5=\r\nCopyMoveToPath6=\r\n; after the last entry\r\n"
                            "\r\n[Other]\r\nLeft=999\r\n";
    settings.write(text);
    {
        WindowHarness h(QString(), true, settings.path());
        EXPECT_EQ(h.w().File1->Path(), music.path());
        EXPECT_EQ(h.w().Targets->Path(2), QStringLiteral("/music/two"));
        h.w().move(200, 150);
        h.w().Targets->SetPath(2, QStringLiteral("/music/two new"));
        h.window->close();
    }
    QByteArray expected = text;
    expected.replace("Left = 10\r\n", "Left = 200\r\n");
    expected.replace("Top=20   \r\n", "Top=150   \r\n");
    expected.replace("CopyMoveToPath2=/music/two\r\n", "CopyMoveToPath2=/music/two new\r\n");
    EXPECT_EQ(settings.bytes(), expected);
}

// The Pattern key: FLAC and Ogg files are listed and play; the key stays as written.
TEST(Settings, PatternListsAndPlaysTheFormatsItNames) {
    QTemporaryDir music;
    for (const char* name : {"a.flac", "b.OGG", "c.wav", "d.opus"})
        MakeEncoded(music.path(), QString::fromLatin1(name), 1.0);
    SettingsFolder settings;
    const QByteArray text = "[Settings]\nPattern=*.flac; *.ogg ;*;a*\n";
    settings.write(text);
    {
        WindowHarness h(music.path(), true, settings.path());
        FileList* list = h.w().File1;
        ASSERT_EQ(list->ListCount(), 2);
        EXPECT_EQ(list->List(0), QStringLiteral("a.flac"));
        EXPECT_EQ(list->List(1), QStringLiteral("b.OGG"));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            h.clickFile(i);
            EXPECT_EQ(h.w().State(), PlaybackState::Playing);
            EXPECT_EQ(h.status("Length"), 1000);
            EXPECT_TRUE(QTest::qWaitFor([&] { return h.status("Position") > 200; }, 3000));
        }
        EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
        h.window->close();
    }
    // Written back as the user wrote it, nothing else changed.
    const QList<QByteArray> lines = Lines(settings.bytes());
    EXPECT_EQ(lines.count("Pattern=*.flac; *.ogg ;*;a*"), 1);
}

// A pattern with nothing valid in it, or none at all, gives "*.wav;*.mp3"; a file
// without the key stays without it after a save.
TEST(Settings, InvalidOrMissingPatternFallsBackToTheDefault) {
    QTemporaryDir music;
    for (const char* name : {"a.flac", "b.WAV", "c.mp3", "d.wav.txt", "e.ogg"})
        ASSERT_TRUE(WriteBytes(toNative(music.path() + u'/' + QLatin1String(name)), "x"));
    const QStringList defaults{QStringLiteral("b.WAV"), QStringLiteral("c.mp3")};
    const QByteArray cases[] = {
        "",
        "[Settings]\nPath=/nowhere\n",
        "[Settings]\nPattern=\n",
        "[Settings]\nPattern=*\n",
        "[Settings]\nPattern=*.;a*; ;;*.*;*.f?ac;flac\n",
        "[Other]\nPattern=*.flac\n",
    };
    for (const QByteArray& c : cases) {
        SCOPED_TRACE(c.toStdString());
        SettingsFolder settings;
        if (!c.isEmpty())
            settings.write(c);
        {
            WindowHarness h(music.path(), true, settings.path());
            QStringList listed;
            for (int i = 0; i < h.w().File1->ListCount(); ++i)
                listed << h.w().File1->List(i);
            EXPECT_EQ(listed, defaults);
            h.window->close();
        }
        const QByteArray saved = settings.bytes();
        const qsizetype keys = saved.count("Pattern=");
        EXPECT_EQ(keys, c.count("Pattern=")) << saved.toStdString();
    }
}

// Where the platform can neither place the window nor say where it is (Wayland), the place
// saved under X11 stays in the file, at close as at a save after a change; the size rules
// and every other key are unchanged.
TEST(Settings, WithoutWindowPlacementTheSavedPlaceIsKept) {
    struct Case {
        const char* what;
        QByteArray file;
        QList<QByteArray> lines; // expected among the lines after close
        QList<QByteArray> absent;
    } cases[] = {
        {"a place saved under X11", "[Settings]\nLeft=120\nTop=80\n", {"Left=120", "Top=80"}, {}},
        {"no place saved yet", "[Settings]\nCopyMoveToPath1=/music/one\n", {}, {"Left=", "Top="}},
    };
    QTemporaryDir music;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsFolder settings;
        settings.write(c.file);
        {
            WindowHarness h(QString(), true, settings.path());
            h.w().PlacesWindows = false;
            // What a compositor's client reads for its position: 0,0 or the frame's offset.
            h.w().move(-3, -30);
            h.w().Dir1->setPath(music.path());
            // The save after the change, then the one at close.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return settings.bytes().contains("Path=" + toNative(music.path())); }, 5000));
            h.window->close();
        }
        const QList<QByteArray> lines = Lines(settings.bytes());
        EXPECT_TRUE(lines.contains("Path=" + toNative(music.path())));
        for (const QByteArray& line : c.lines)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString();
        for (const QByteArray& key : c.absent)
            EXPECT_FALSE(settings.bytes().contains(key)) << settings.bytes().toStdString();
    }
}

TEST(Settings, OnlyWaylandPlatformsCannotPlaceWindows) {
    const struct {
        const char* name;
        bool places;
    } cases[] = {
        {"wayland", false}, {"wayland-egl", false}, {"wayland-xcomposite-glx", false},
        {"xcb", true},      {"offscreen", true},    {"minimal", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformPlacesWindows(QString::fromLatin1(c.name)), c.places) << c.name;
    // The window asks its own platform.
    WindowHarness h(QString(), true);
    EXPECT_EQ(h.w().PlacesWindows, PlatformPlacesWindows(QGuiApplication::platformName()));
}

// The folder, a target and the place are in the file about a second after each change,
// while the window is still open: a display that goes away takes nothing with it. The save
// at close still writes what changed since.
TEST(Settings, ChangesAreSavedWhileTheWindowIsOpen) {
    QTemporaryDir music;
    QTemporaryDir keep;
    QTemporaryDir later;
    SettingsFolder settings;
    settings.write("; mine\n[Settings]\nLeft=120\nTop=80\n");
    struct stat started {};
    ASSERT_EQ(::stat(settings.ini().constData(), &started), 0);
    WindowHarness h(QString(), true, settings.path());
    // A start changes nothing, so nothing is written.
    QTest::qWait(1500);
    struct stat idle {};
    ASSERT_EQ(::stat(settings.ini().constData(), &idle), 0);
    EXPECT_EQ(idle.st_ino, started.st_ino);
    EXPECT_EQ(settings.bytes(), "; mine\n[Settings]\nLeft=120\nTop=80\n");
    const auto saved = [&](const QByteArray& line) {
        return QTest::qWaitFor([&] { return Lines(settings.bytes()).contains(line); }, 5000);
    };
    h.w().Dir1->setPath(music.path());
    EXPECT_TRUE(saved("Path=" + toNative(music.path())));

    h.dialogs->folderAnswers = {keep.path()};
    h.w().SelectTarget(3);
    ASSERT_EQ(h.w().Targets->Path(3), keep.path());
    EXPECT_TRUE(saved("CopyMoveToPath3=" + toNative(keep.path())));

    h.w().move(200, 150);
    EXPECT_TRUE(saved("Left=200"));
    EXPECT_TRUE(saved("Top=150"));
    EXPECT_TRUE(settings.bytes().startsWith("; mine\n"));

    // Changed just before the close: written by the close, not lost with the pending save.
    h.dialogs->folderAnswers = {later.path()};
    h.w().SelectTarget(4);
    h.window->close();
    EXPECT_TRUE(Lines(settings.bytes()).contains("CopyMoveToPath4=" + toNative(later.path())));
    // Nothing is written after the close.
    const QByteArray closed = settings.bytes();
    h.w().Dir1->setPath(keep.path());
    QTest::qWait(1500);
    EXPECT_EQ(settings.bytes(), closed);
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// A settings file its owner made read-only is never replaced, neither by the saves after a
// change nor at close, and the log says why once. (As a normal user, see ProfileFileTest; the
// window runs as root here, which the missing write bits stop as well.)
TEST(Settings, AReadOnlySettingsFileIsKeptAndSaidOnce) {
    QTemporaryDir music;
    SettingsFolder settings;
    const QByteArray old = "[Settings]\nLeft=120\nTop=80\nCopyMoveToPath1=/music/Keep\n";
    settings.write(old);
    ASSERT_EQ(::chmod(settings.ini().constData(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(::stat(settings.ini().constData(), &before), 0);
    LogCapture log;
    const auto readOnlyLines = [&] {
        QStringList lines;
        for (const LogLine& line : log.Lines(QtWarningMsg, QStringLiteral("sonivane.settings")))
            lines << line.text;
        return lines;
    };
    {
        WindowHarness h(QString(), true, settings.path());
        EXPECT_EQ(h.w().Targets->Path(1), QStringLiteral("/music/Keep"));
        h.w().Dir1->setPath(music.path());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !readOnlyLines().isEmpty(); }, 5000));
        h.w().move(10, 10);
        QTest::qWait(1500); // a second save after a change
        h.w().Targets->SetPath(1, QStringLiteral("/music/Other"));
        h.window->close();
        EXPECT_TRUE(h.dialogs->warnings.isEmpty());
    }
    struct stat after {};
    ASSERT_EQ(::stat(settings.ini().constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_EQ(settings.bytes(), old);
    const QStringList lines = readOnlyLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("settings not saved to ") +
                                         fromNative(settings.ini()) + QStringLiteral(": ")))
        << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("read-only (mode 0444)")))
        << lines.front().toStdString();
}

// The user changes targets in the file while the window runs, and the window changes its
// place and target 4 before its next save. The save keeps the user's target 3 and uses it
// at once (key 3 sorts into the new folder, the tooltips show it); where both changed a key
// the window's change is written. However the file was changed: written over, replaced by
// rename, or with its size and times as before, so that only its change time tells.
TEST(Settings, AHandEditMadeWhileRunningIsKeptAndUsed) {
    for (const Edit how : {Edit::InPlace, Edit::ByRename, Edit::OldTimesBack}) {
        SCOPED_TRACE(int(how));
        QTemporaryDir music;
        QTemporaryDir targets;
        MakeTone(music.path(), QStringLiteral("a.wav"), 1.0);
        const QByteArray root = toNative(targets.path());
        // Names of one length, so that the edit keeps the file's size.
        const QString old3 = MakeFolder(root + "/old3"), new3 = MakeFolder(root + "/new3");
        const QString old4 = MakeFolder(root + "/old4"), user4 = MakeFolder(root + "/usr4");
        const QString ours4 = MakeFolder(root + "/our4");
        SettingsFolder settings;
        const QByteArray text =
            "; mine\n[Settings]\nLeft=10\nTop=20\nCopyMoveToPath3=" + toNative(old3) +
            "\nCopyMoveToPath4=" + toNative(old4) + "\n";
        settings.write(text);

        WindowHarness h(music.path(), true, settings.path());
        frmMain& w = h.w();
        ASSERT_EQ(w.Targets->Path(3), old3);
        h.dialogs->folderAnswers = {ours4};
        w.SelectTarget(4);
        ASSERT_EQ(w.Targets->Path(4), ours4);
        QByteArray edited = text;
        edited.replace("/old3", "/new3").replace("/old4", "/usr4").replace("Left=10", "Left=55");
        EditOnDisk(settings.ini(), edited, how);
        w.move(200, 150);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return Lines(settings.bytes()).contains("Left=200"); }, 5000));

        QList<QByteArray> lines = Lines(settings.bytes());
        EXPECT_TRUE(lines.contains("CopyMoveToPath3=" + toNative(new3))) << settings.bytes().data();
        EXPECT_TRUE(lines.contains("CopyMoveToPath4=" + toNative(ours4)))
            << settings.bytes().data();
        EXPECT_TRUE(lines.contains("Top=150"));
        EXPECT_TRUE(lines.contains("Path=" + toNative(music.path())));
        EXPECT_EQ(lines.front(), "; mine");
        EXPECT_EQ(w.Targets->Path(3), new3);
        EXPECT_EQ(w.cmdCopy[3]->toolTip(), new3);
        EXPECT_EQ(w.cmdMove[3]->toolTip(), new3);
        EXPECT_EQ(w.Targets->Path(4), ours4);

        h.clickFile(0);
        QTest::keyClick(w.File1, Qt::Key_3);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(new3 + QStringLiteral("/a.wav")); }, 5000));
        EXPECT_TRUE(QDir(old3).isEmpty());

        // The save at close changes none of it back.
        h.window->close();
        lines = Lines(settings.bytes());
        EXPECT_TRUE(lines.contains("CopyMoveToPath3=" + toNative(new3)));
        EXPECT_TRUE(lines.contains("CopyMoveToPath4=" + toNative(ours4)));
        EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
    }
}

// A target changed by hand counts at once, before any save: key 3 sorts into the new folder
// and the file stays as the user wrote it.
TEST(Settings, AHandEditedTargetCountsWithoutASave) {
    for (const Edit how : {Edit::InPlace, Edit::ByRename, Edit::OldTimesBack}) {
        SCOPED_TRACE(int(how));
        QTemporaryDir music;
        QTemporaryDir targets;
        MakeTone(music.path(), QStringLiteral("a.wav"), 1.0);
        const QString old3 = MakeFolder(toNative(targets.path()) + "/old3");
        const QString new3 = MakeFolder(toNative(targets.path()) + "/new3");
        SettingsFolder settings;
        const QByteArray text = "[Settings]\nPath=" + toNative(music.path()) +
                                "\nLeft=0\nTop=0\nCopyMoveToPath3=" + toNative(old3) + "\n";
        settings.write(text);
        WindowHarness h(QString(), true, settings.path());
        frmMain& w = h.w();
        ASSERT_EQ(w.Targets->Path(3), old3);
        QByteArray edited = text;
        edited.replace("/old3", "/new3");
        EditOnDisk(settings.ini(), edited, how);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.Targets->Path(3) == new3; }, 5000));
        EXPECT_EQ(w.cmdMove[3]->toolTip(), new3);
        h.clickFile(0);
        QTest::keyClick(w.File1, Qt::Key_3);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return QFileInfo::exists(new3 + QStringLiteral("/a.wav")); }, 5000));
        EXPECT_TRUE(QDir(old3).isEmpty());
        EXPECT_EQ(settings.bytes(), edited);
    }
}

// A target emptied by hand is emptied in the window too; a key the user removed is not
// written back while the window keeps the value it read; a settings file removed while the
// window runs is written anew with all that the window holds.
TEST(Settings, KeysEmptiedOrRemovedByHand) {
    QTemporaryDir music;
    SettingsFolder settings;
    settings.write("[Settings]\nCopyMoveToPath1=/music/one\nCopyMoveToPath2=/music/two\n"
                   "Pattern=*.wav\n");
    WindowHarness h(music.path(), true, settings.path());
    frmMain& w = h.w();
    settings.write("[Settings]\nCopyMoveToPath1=\n");
    w.move(30, 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(settings.bytes()).contains("Left=30"); }, 5000));
    QList<QByteArray> lines = Lines(settings.bytes());
    EXPECT_TRUE(lines.contains("CopyMoveToPath1=")) << settings.bytes().data();
    EXPECT_EQ(w.Targets->Path(1), QString());
    EXPECT_EQ(w.cmdMove[1]->toolTip(), kEmptySlot);
    EXPECT_EQ(w.Targets->Path(2), QString());
    EXPECT_FALSE(settings.bytes().contains("Pattern")) << settings.bytes().data();

    ASSERT_EQ(::unlink(settings.ini().constData()), 0);
    w.Targets->SetPath(5, QStringLiteral("/music/five"));
    w.move(50, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(settings.bytes()).contains("Left=50"); }, 5000));
    lines = Lines(settings.bytes());
    for (const QByteArray& line :
         {QByteArray("Top=60"), "Path=" + toNative(music.path()), QByteArray("CopyMoveToPath1="),
          QByteArray("CopyMoveToPath2="), QByteArray("CopyMoveToPath5=/music/five")})
        EXPECT_TRUE(lines.contains(line)) << line.data() << "\n" << settings.bytes().data();
}

// One save as root with the user's HOME (sudo keeps it) leaves the user's settings his: the
// file keeps its owner, group and mode; a first save makes the config folders and the file
// as the HOME's owner's.
TEST(Settings, ASaveAsRootLeavesTheUsersSettingsHis) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save as root";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    const auto expectOwned = [&](const QByteArray& path, mode_t mode) {
        struct stat st {};
        ASSERT_EQ(::stat(path.constData(), &st), 0) << path.data();
        EXPECT_EQ(st.st_uid, kUser) << path.data();
        EXPECT_EQ(st.st_gid, kGroup) << path.data();
        EXPECT_EQ(st.st_mode & 07777, mode) << path.data();
    };
    {
        SettingsFolder settings;
        settings.write("[Settings]\nLeft=10\nTop=20\n");
        ASSERT_EQ(::chown(settings.ini().constData(), kUser, kGroup), 0);
        ASSERT_EQ(::chmod(settings.ini().constData(), 0640), 0);
        {
            WindowHarness h(QString(), true, settings.path());
            h.w().move(60, 70);
            h.window->close();
        }
        EXPECT_TRUE(Lines(settings.bytes()).contains("Left=60"));
        expectOwned(settings.ini(), 0640);
    }
    QTemporaryDir home;
    const QByteArray homePath = toNative(home.path());
    ASSERT_EQ(::chown(homePath.constData(), kUser, kGroup), 0);
    const QString ini = SettingsFileFor(QString(), QByteArray(), homePath);
    {
        WindowHarness h(QString(), true, QString(),
                        [&](frmMainServices& s) { s.settingsFile = ini; });
        h.w().move(60, 70);
        h.window->close();
    }
    ASSERT_TRUE(Lines(ReadBytes(toNative(ini))).contains("Left=60"));
    struct stat config {};
    ASSERT_EQ(::stat((homePath + "/.config").constData(), &config), 0);
    expectOwned(homePath + "/.config", config.st_mode & 07777);
    expectOwned(homePath + "/.config/sonivane", config.st_mode & 07777);
    expectOwned(toNative(ini), 0644);
}
