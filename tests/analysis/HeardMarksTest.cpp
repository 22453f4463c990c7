// The heard marks: a damaged file is read as far as it is sound; a mark follows the file
// through a rename, a move, a new link or mode, not through an edit whose time was set
// back; marks of an earlier version are kept; two windows (two objects, two processes)
// writing at once lose none of each other's marks; a root save keeps the user's owner.
#include "analysis/HeardMarks.h"
#include "AnalysisFixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sonivane {
namespace {

using test::Native;

FileKey Key(int n) {
    return {1, std::uint64_t(1000 + n), 44100 * 4, 1700000000123456789ll + n,
            "/music/take " + std::to_string(n) + ".wav"};
}

// A take of random bytes: the tests need its stat and contents, not its sound.
bool WriteTake(const std::string& path, std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray data(qsizetype(bytes), '\0');
    for (char& c : data)
        c = char(random());
    return test::WriteBytes(QByteArray::fromStdString(path), data);
}

FileKey StatOf(const std::string& path) {
    const std::optional<FileKey> key = StatFileKey(path);
    EXPECT_TRUE(key) << path;
    return key.value_or(FileKey{});
}

// The marks file damaged: garbage, a foreign file, a record torn by a crash. What can be
// read is kept, the rest ignored, and the next mark writes a sound file again.
TEST(HeardMarks, ADamagedFileIsReadAsFarAsItIsSoundAndWrittenAnew) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const QByteArray path = QByteArray::fromStdString(folder + "/heard-marks");
    {
        HeardMarks marks(folder);
        marks.Load();
        ASSERT_TRUE(marks.Add(Key(1)));
        ASSERT_TRUE(marks.Add(Key(2)));
    }
    const QByteArray good = test::ReadBytes(path);
    ASSERT_GT(good.size(), 16);
    std::mt19937 random(2);
    QByteArray garbage(good.size(), '\0');
    for (char& c : garbage)
        c = char(random());
    QByteArray flipped = good;
    flipped[flipped.size() - 10] = char(flipped[flipped.size() - 10] ^ 0x10); // the 2nd record
    struct Case {
        const char* name;
        QByteArray bytes;
        bool keeps1, keeps2;
    };
    const Case cases[] = {
        {"garbage", garbage, false, false},
        {"torn last record", good.left(good.size() - 7), true, false},
        {"a damaged record", flipped, true, false},
        {"cut in the header", good.left(5), false, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(test::WriteBytes(path, c.bytes));
        HeardMarks marks(folder);
        marks.Load();
        EXPECT_EQ(marks.Contains(Key(1)), c.keeps1) << c.name;
        EXPECT_EQ(marks.Contains(Key(2)), c.keeps2) << c.name;
        ASSERT_TRUE(marks.Add(Key(3))) << c.name;
        HeardMarks again(folder);
        again.Load();
        EXPECT_TRUE(again.Contains(Key(3))) << c.name;
        EXPECT_EQ(again.Contains(Key(1)), c.keeps1) << c.name;
    }
    // Keys differ by any part but the path: a mark is the file's, not its name's.
    HeardMarks marks(folder);
    marks.Load();
    FileKey moved = Key(3);
    moved.path = "/elsewhere/new name.wav";
    EXPECT_TRUE(marks.Contains(moved));
    FileKey edited = Key(3);
    edited.mtimeNs += 1;
    EXPECT_FALSE(marks.Contains(edited));
}

// What happens to a heard take after its mark, on ext4 and on tmpfs: a tagger's edit in
// place that sets the old time back (same inode, size and mtime; only the ctime tells) is
// a file not yet heard; a rename, a move, a new link or mode (which move the ctime too)
// keep the mark. Asked of the object that took the mark and of one loaded afresh.
TEST(HeardMarks, AnEditWithItsTimeRestoredIsNotHeardARenameIs) {
    struct Change {
        const char* name;
        std::function<std::string(const std::string& take, const std::string& folder)> apply;
        bool heard;
    };
    const auto editRestoringTime = [](const std::string& take) {
        struct stat before {};
        if (::stat(take.c_str(), &before) != 0 || !WriteTake(take, 300000, 99))
            return false;
        const timespec times[2] = {before.st_atim, before.st_mtim};
        return ::utimensat(AT_FDCWD, take.c_str(), times, 0) == 0;
    };
    const auto renamed = [](const std::string& from, const std::string& to) {
        return ::rename(from.c_str(), to.c_str()) == 0 ? to : std::string();
    };
    const Change changes[] = {
        {"left alone", [](const std::string& t, const std::string&) { return t; }, true},
        {"renamed in its folder",
         [&](const std::string& t, const std::string& f) {
             return renamed(t, f + "/new name.wav");
         },
         true},
        {"moved to another folder",
         [&](const std::string& t, const std::string& f) {
             return ::mkdir((f + "/Kept").c_str(), 0700) == 0 ? renamed(t, f + "/Kept/take.wav")
                                                              : std::string();
         },
         true},
        {"given a new mode",
         [](const std::string& t, const std::string&) {
             return ::chmod(t.c_str(), 0640) == 0 ? t : std::string();
         },
         true},
        {"linked under a second name",
         [](const std::string& t, const std::string& f) {
             return ::link(t.c_str(), (f + "/second.wav").c_str()) == 0 ? t : std::string();
         },
         true},
        {"edited in place, its time set back",
         [&](const std::string& t, const std::string&) {
             return editRestoringTime(t) ? t : std::string();
         },
         false},
        {"edited, its time set back, then renamed",
         [&](const std::string& t, const std::string& f) {
             return editRestoringTime(t) ? renamed(t, f + "/renamed.wav") : std::string();
         },
         false},
    };
    for (const QString& base : {QDir::tempPath(), QStringLiteral("/dev/shm")}) {
        if (!QDir(base).exists())
            continue;
        for (const Change& c : changes) {
            SCOPED_TRACE(base.toStdString() + ": " + c.name);
            QTemporaryDir files(base + QStringLiteral("/marks-XXXXXX")), cache;
            const std::string folder = Native(files.path());
            const std::string take = folder + "/take.wav";
            ASSERT_TRUE(WriteTake(take, 300000, 1));
            HeardMarks marks(Native(cache.path()));
            marks.Load();
            const FileKey before = StatOf(take);
            ASSERT_TRUE(marks.Add(before));
            ASSERT_TRUE(marks.Contains(before));
            // A later stat, as the next session's listing makes: ctimes are coarse, so
            // make sure a change lands in another tick.
            ::usleep(20000);
            const std::string now = c.apply(take, folder);
            ASSERT_FALSE(now.empty());
            const FileKey after = StatOf(now);
            EXPECT_EQ(marks.Contains(after), c.heard);
            HeardMarks restarted(Native(cache.path()));
            restarted.Load();
            EXPECT_EQ(restarted.Contains(after), c.heard);
        }
    }
}

// Two windows started together on an empty cache, each marking files in turn: every
// mark of both is kept, whatever the file looked like when each window read it.
TEST(HeardMarks, TwoWindowsKeepAllTheirMarks) {
    struct Start {
        const char* name;
        bool seeded, torn;
        int kept; // marks of Key(0) .. Key(kept-1) already in the file
    };
    const Start starts[] = {
        {"no file", false, false, 0},
        {"a file with two marks", true, false, 2},
        {"a file with a torn last record", true, true, 1},
    };
    for (const Start& s : starts) {
        SCOPED_TRACE(s.name);
        QTemporaryDir dir;
        const std::string folder = Native(dir.path());
        const QByteArray path = QByteArray::fromStdString(folder + "/heard-marks");
        if (s.seeded) {
            HeardMarks first(folder);
            first.Load();
            ASSERT_TRUE(first.Add(Key(0)));
            ASSERT_TRUE(first.Add(Key(1)));
        }
        if (s.torn) {
            const QByteArray bytes = test::ReadBytes(path);
            ASSERT_TRUE(test::WriteBytes(path, bytes.left(bytes.size() - 3)));
        }
        HeardMarks a(folder), b(folder);
        a.Load();
        b.Load();
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(a.Add(Key(10 + i)));
            ASSERT_TRUE(b.Add(Key(20 + i)));
        }
        HeardMarks after(folder);
        after.Load();
        for (int i = 0; i < s.kept; ++i)
            EXPECT_TRUE(after.Contains(Key(i))) << i;
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(after.Contains(Key(10 + i))) << "first window's " << i;
            EXPECT_TRUE(after.Contains(Key(20 + i))) << "second window's " << i;
        }
    }
}

// The same with two processes on an empty cache: the second reads no file at its start,
// then both mark at once once the first has written some.
TEST(HeardMarks, TwoProcessesMarkingAtOnceKeepAllMarks) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    constexpr int kEach = 300;
    int loaded[2], half[2];
    ASSERT_EQ(::pipe(loaded), 0);
    ASSERT_EQ(::pipe(half), 0);
    const auto child = [&](int c) {
        HeardMarks marks(folder);
        char byte = 1;
        bool ok = true;
        if (c == 0) {
            marks.Load();
            ok = ::read(loaded[0], &byte, 1) == 1; // the second has read the folder too
        } else {
            marks.Load();
            ok = ::write(loaded[1], &byte, 1) == 1 && ::read(half[0], &byte, 1) == 1;
        }
        for (int i = 0; i < kEach; ++i) {
            ok = marks.Add(Key(1000 * (c + 1) + i)) && ok;
            if (c == 0 && i == kEach / 2)
                ok = ::write(half[1], &byte, 1) == 1 && ok;
        }
        ::_exit(ok ? 0 : 1);
    };
    pid_t children[2] = {};
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0)
            child(c);
    }
    for (int fd : {loaded[0], loaded[1], half[0], half[1]})
        ::close(fd);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HeardMarks after(folder);
    after.Load();
    int missing[2] = {0, 0};
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kEach; ++i)
            missing[c] += after.Contains(Key(1000 * (c + 1) + i)) ? 0 : 1;
    EXPECT_EQ(missing[0], 0);
    EXPECT_EQ(missing[1], 0);
}

// Marks written by the first version of the file (no ctime, no contents' check) still
// mark their files, whatever their ctime now; the next mark writes the file anew with
// them in it.
TEST(HeardMarks, MarksOfTheFirstVersionAreKept) {
    QTemporaryDir dir, files;
    const std::string folder = Native(dir.path());
    const std::string take = Native(files.filePath(QStringLiteral("take.wav")));
    ASSERT_TRUE(WriteTake(take, 1000, 3));
    const FileKey real = StatOf(take);
    struct First {
        std::uint64_t device, inode;
        std::int64_t size, mtimeNs;
        std::uint64_t check;
    };
    QByteArray bytes("SVNHEARD", 8);
    const std::uint32_t version = 1, recordBytes = sizeof(First);
    bytes.append(reinterpret_cast<const char*>(&version), 4);
    bytes.append(reinterpret_cast<const char*>(&recordBytes), 4);
    for (const FileKey& k : {real, Key(1)}) {
        First r{k.device, k.inode, k.size, k.mtimeNs, 0};
        r.check = Fnv1a64(&r, offsetof(First, check));
        bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    const QByteArray path = QByteArray::fromStdString(folder + "/heard-marks");
    ASSERT_TRUE(test::WriteBytes(path, bytes));
    FileKey renamed = real;
    renamed.ctimeNs += 1000;
    {
        HeardMarks marks(folder);
        marks.Load();
        EXPECT_TRUE(marks.Contains(real));
        EXPECT_TRUE(marks.Contains(renamed));
        EXPECT_TRUE(marks.Contains(Key(1)));
        ASSERT_TRUE(marks.Add(Key(2)));
    }
    EXPECT_NE(test::ReadBytes(path).mid(8, 4), bytes.mid(8, 4)); // the current version now
    HeardMarks marks(folder);
    marks.Load();
    EXPECT_TRUE(marks.Contains(renamed));
    EXPECT_TRUE(marks.Contains(Key(1)));
    EXPECT_TRUE(marks.Contains(Key(2)));
}

// Run as root with the user's HOME (sudo keeps it): the folders made and the marks file
// are the user's, and a file written anew keeps its owner, group and mode.
TEST(HeardMarks, ARunAsRootLeavesTheFilesTheUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for another user";
    constexpr uid_t kUser = 65534;
    QTemporaryDir dir;
    const std::string home = Native(dir.filePath(QStringLiteral("home")));
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    const std::string folder = home + "/.cache/sonivane";
    const auto owner = [](const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? std::pair(st.st_uid, st.st_mode & 07777)
                                            : std::pair(uid_t(-1), mode_t(0));
    };
    {
        HeardMarks marks(folder);
        marks.Load();
        ASSERT_TRUE(marks.Add(Key(1)));
    }
    for (const std::string& p : {home + "/.cache", folder, folder + "/heard-marks"})
        EXPECT_EQ(owner(p).first, kUser) << p;
    // Written anew (a torn record): the owner and mode stay.
    const std::string file = folder + "/heard-marks";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const QByteArray bytes = test::ReadBytes(QByteArray::fromStdString(file));
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(file), bytes.left(bytes.size() - 3)));
    ASSERT_EQ(owner(file), std::pair(kUser, mode_t(0640)));
    HeardMarks marks(folder);
    marks.Load();
    ASSERT_TRUE(marks.Add(Key(2)));
    EXPECT_EQ(owner(file), std::pair(kUser, mode_t(0640)));
    HeardMarks again(folder);
    again.Load();
    EXPECT_TRUE(again.Contains(Key(2)));
}

} // namespace
} // namespace sonivane
