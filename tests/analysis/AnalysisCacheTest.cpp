// The disk cache: what it stores comes back exactly; an entry that is cut short, filled
// with garbage, made unreadable, made for another file or another version is a miss and
// never trusted; the folder stays under its limit, oldest out first.
#include "analysis/AnalysisCache.h"
#include "AnalysisFixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <csignal>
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

Analysis Sample(int seed, std::int64_t frames = 44100) {
    Analysis a;
    a.facts.format = "WAV";
    a.facts.rate = 44100;
    a.facts.channels = 2;
    a.facts.bitDepth = 24;
    a.facts.description = "bext text " + std::to_string(seed);
    a.facts.scene = "12A";
    a.facts.take = "3";
    a.facts.note = std::string("note with \0 and \xff bytes", 24);
    a.facts.title = "t";
    a.facts.artist = "a";
    a.facts.frames = frames;
    a.overview = Overview(44100, 2);
    std::vector<float> s(std::size_t(frames) * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = float(std::sin(double(i + std::size_t(seed)) * 0.01));
    a.overview.Add(s.data(), std::size_t(frames));
    a.overview.Finish();
    a.loudness.integratedLufs = -23.5 + seed;
    a.loudness.maxMomentaryLufs = -20;
    a.loudness.maxShortTermLufs = NAN;
    a.loudness.wholeFileLufs = -HUGE_VAL;
    a.loudness.samplePeak = 0.99;
    a.loudness.seconds = 1;
    a.loudness.measured = true;
    return a;
}

FileKey Key(int n) {
    return {1, std::uint64_t(1000 + n), 44100 * 4, 1700000000123456789ll + n,
            "/music/take " + std::to_string(n) + ".wav"};
}

void ExpectSame(const Analysis& a, const Analysis& b) {
    EXPECT_EQ(a.facts, b.facts);
    EXPECT_EQ(a.overview, b.overview);
    EXPECT_EQ(a.loudness.integratedLufs, b.loudness.integratedLufs);
    EXPECT_EQ(a.loudness.maxMomentaryLufs, b.loudness.maxMomentaryLufs);
    EXPECT_TRUE(std::isnan(b.loudness.maxShortTermLufs));
    EXPECT_EQ(a.loudness.wholeFileLufs, b.loudness.wholeFileLufs);
    EXPECT_EQ(a.loudness.samplePeak, b.loudness.samplePeak);
    EXPECT_EQ(a.loudness.measured, b.loudness.measured);
}

TEST(AnalysisCache, StoresAndLoadsExactly) {
    QTemporaryDir dir;
    AnalysisCache cache(Native(dir.filePath(QStringLiteral("deep/er/cache"))));
    const Analysis a = Sample(1);
    EXPECT_FALSE(cache.Load(Key(1)));
    ASSERT_TRUE(cache.Store(Key(1), a));
    const std::optional<Analysis> back = cache.Load(Key(1));
    ASSERT_TRUE(back);
    ExpectSame(a, *back);
    // The folder is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat(cache.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each change of the file's key is another entry: the old one is never handed out for
// the new state of the file.
TEST(AnalysisCache, AnotherKeyIsAMiss) {
    QTemporaryDir dir;
    AnalysisCache cache(Native(dir.path()));
    ASSERT_TRUE(cache.Store(Key(1), Sample(1)));
    FileKey edited = Key(1);
    edited.mtimeNs += 1;
    FileKey grown = Key(1);
    grown.size += 2;
    FileKey replaced = Key(1);
    replaced.inode += 7;
    FileKey renamed = Key(1);
    renamed.path += "x";
    FileKey elsewhere = Key(1);
    elsewhere.device = 2;
    FileKey timeSetBack = Key(1);
    timeSetBack.ctimeNs += 1;
    for (const FileKey& k : {edited, grown, replaced, renamed, elsewhere, timeSetBack}) {
        EXPECT_NE(AnalysisCache::EntryName(k), AnalysisCache::EntryName(Key(1)));
        EXPECT_FALSE(cache.Load(k));
    }
    EXPECT_TRUE(cache.Load(Key(1)));
}

// Entries damaged in every way a disk or another program can. The bytes of an entry
// cut, padded, flipped or foreign never decode; the same damage inside the database (as
// a disk would do it, found by the test in the file) is a miss, the entry is removed, and
// a new Store makes it whole again.
TEST(AnalysisCache, DamagedEntriesAreMissesAndRecomputed) {
    const FileKey key = Key(5);
    const std::string good = AnalysisCache::Encode(key, Sample(5));
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x40; // in the overview's samples
    std::string otherVersion = good;
    otherVersion[8] ^= 0x01; // the version follows the magic
    const std::string foreign = AnalysisCache::Encode(Key(6), Sample(6));
    ASSERT_EQ(foreign.size(), good.size());
    std::mt19937 random(9);
    std::string garbage(good.size(), '\0');
    for (char& c : garbage)
        c = char(random());
    struct Case {
        const char* name;
        std::string bytes;
        bool inPlace; // as long as the entry: also tried inside the database
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.size() / 2), false},
        {"cut in the header", good.substr(0, 11), false},
        {"empty", "", false},
        {"trailing bytes", good + "trailing", false},
        {"garbage", garbage, true},
        {"a flipped bit", flipped, true},
        {"another version", otherVersion, true},
        {"made for another file", foreign, true},
    };
    ASSERT_TRUE(AnalysisCache::Decode(key, good));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AnalysisCache::Decode(key, c.bytes));
        if (!c.inPlace)
            continue;
        QTemporaryDir dir;
        const std::string folder = Native(dir.path());
        std::string database;
        {
            AnalysisCache cache(folder);
            ASSERT_TRUE(cache.Store(Key(4), Sample(4)));
            ASSERT_TRUE(cache.Store(key, Sample(5)));
            database = cache.DatabasePath();
        }
        ASSERT_GE(test::ReplaceInFile(database, good, c.bytes), 1);
        AnalysisCache cache(folder);
        EXPECT_FALSE(cache.Load(key));
        EXPECT_EQ(cache.EntryCount(), 1); // removed; the other one stays
        EXPECT_TRUE(cache.Load(Key(4)));
        ASSERT_TRUE(cache.Store(key, Sample(5)));
        const std::optional<Analysis> again = cache.Load(key);
        ASSERT_TRUE(again);
        ExpectSame(Sample(5), *again);
    }
}

// The database itself damaged, or something else in its place: the cache starts anew
// (a file a link pointed to is left alone) and keeps what it is given from then on.
TEST(AnalysisCache, ADamagedDatabaseIsMadeAnew) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    std::string database;
    {
        AnalysisCache cache(folder);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(cache.Store(Key(i), Sample(i)));
        database = cache.DatabasePath();
    }
    const QByteArray good = test::ReadBytes(QByteArray::fromStdString(database));
    const QByteArray native = QByteArray::fromStdString(database);
    const std::string elsewhere = folder + "/elsewhere";
    const auto replace = [&](const std::function<bool()>& make) {
        static_cast<void>(::unlink(database.c_str()));
        static_cast<void>(::rmdir(database.c_str()));
        return make();
    };
    std::mt19937 random(4);
    QByteArray garbage(good.size(), '\0');
    for (char& c : garbage)
        c = char(random());
    QByteArray pagesGarbled = good;
    for (qsizetype i = 4096; i < pagesGarbled.size(); i += 7)
        pagesGarbled[i] = char(random());
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"garbage", [&] { return test::WriteBytes(native, garbage); }},
        {"cut in half", [&] { return test::WriteBytes(native, good.left(good.size() / 2)); }},
        {"cut in its header", [&] { return test::WriteBytes(native, good.left(50)); }},
        {"its pages garbled", [&] { return test::WriteBytes(native, pagesGarbled); }},
        {"another program's database",
         [&] {
             return test::Run(QStringLiteral("sqlite3"),
                              {QString::fromStdString(database),
                               QStringLiteral("CREATE TABLE entries(name TEXT); "
                                              "PRAGMA user_version=7;")});
         }},
        {"a folder", [&] { return ::mkdir(database.c_str(), 0700) == 0; }},
        {"a symbolic link",
         [&] {
             return test::WriteBytes(QByteArray::fromStdString(elsewhere), good) &&
                    ::symlink(elsewhere.c_str(), database.c_str()) == 0;
         }},
        {"a FIFO", [&] { return ::mkfifo(database.c_str(), 0600) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(replace(c.make));
        {
            AnalysisCache cache(folder);
            EXPECT_FALSE(cache.Load(Key(3)) && cache.Load(Key(7)) && cache.Load(Key(19)));
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(cache.Store(Key(i), Sample(i)));
        }
        AnalysisCache cache(folder);
        for (int i = 0; i < 3; ++i) {
            const std::optional<Analysis> back = cache.Load(Key(i));
            ASSERT_TRUE(back) << i;
            ExpectSame(Sample(i), *back);
        }
    }
    EXPECT_EQ(test::ReadBytes(QByteArray::fromStdString(elsewhere)), good);

    // Garbled, with its log, while another window has it open: the next window's looks
    // are misses and it starts anew; the first goes on without a fault.
    AnalysisCache first(folder);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(first.Store(Key(i), Sample(i)));
    for (const std::string& file : {database, database + "-wal"}) {
        const QByteArray path = QByteArray::fromStdString(file);
        QByteArray bytes = test::ReadBytes(path);
        for (qsizetype i = 100; i < bytes.size(); i += 5)
            bytes[i] = char(random());
        ASSERT_TRUE(test::WriteBytes(path, bytes));
    }
    AnalysisCache next(folder);
    int hits = 0;
    for (int i = 0; i < 20; ++i) {
        if (const std::optional<Analysis> a = next.Load(Key(i))) {
            ExpectSame(Sample(i), *a);
            ++hits;
        }
    }
    EXPECT_LT(hits, 20);
    ASSERT_TRUE(next.Store(Key(1), Sample(1)));
    EXPECT_TRUE(next.Load(Key(1)));
    static_cast<void>(first.Store(Key(2), Sample(2)));
    static_cast<void>(first.Load(Key(3)));
}

// A cache folder that cannot be made: the analysis goes on without the cache.
TEST(AnalysisCache, AFolderThatCannotBeMadeMeansNoCache) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a-file"));
    ASSERT_TRUE(test::WriteBytes(QFile::encodeName(file), "x"));
    AnalysisCache cache(Native(file) + "/cache"); // under a file: never a folder
    EXPECT_FALSE(cache.Store(Key(1), Sample(1)));
    EXPECT_FALSE(cache.Load(Key(1)));
}

TEST(AnalysisCache, DefaultFolderFollowsXdg) {
    const QByteArray oldXdg = qgetenv("XDG_CACHE_HOME"), oldHome = qgetenv("HOME");
    struct Case {
        const char *xdg, *home, *want;
    };
    const Case cases[] = {
        {"/x/cache", "/home/u", "/x/cache/sonivane"},
        {"", "/home/u", "/home/u/.cache/sonivane"},
        {"relative/cache", "/home/u", "/home/u/.cache/sonivane"},
        {nullptr, "/home/u", "/home/u/.cache/sonivane"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        c.xdg ? qputenv("XDG_CACHE_HOME", c.xdg) : qunsetenv("XDG_CACHE_HOME");
        c.home ? qputenv("HOME", c.home) : qunsetenv("HOME");
        EXPECT_EQ(DefaultCacheFolder(), c.want) << (c.xdg ? c.xdg : "(unset)");
    }
    qputenv("XDG_CACHE_HOME", oldXdg);
    if (oldXdg.isNull())
        qunsetenv("XDG_CACHE_HOME");
    qputenv("HOME", oldHome);
}

// The bytes the cache takes on disk (allocated blocks of every file in its folder).
std::int64_t DiskBytes(const QString& folder) {
    std::int64_t total = 0;
    for (const QFileInfo& f :
         QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) == 0)
            total += std::int64_t(st.st_blocks) * 512;
    }
    return total;
}

// The least recently used go first: stored in turn, with key 0 read after each store.
// The database's disk use stays under the limit; other files in the folder are never
// counted or touched.
TEST(AnalysisCache, SizeLimitHoldsOldestOutFirst) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const Analysis big = Sample(0, 441000); // an entry of about 14 KB
    const std::int64_t entryBytes = std::int64_t(AnalysisCache::Encode(Key(0), big).size());
    const std::int64_t limit = 400 * 1024;
    ASSERT_GT(entryBytes * 60, 2 * limit);
    AnalysisCache cache(folder, limit);
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(folder + "/notes.txt"),
                                 QByteArray(int(limit), 'n')));
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(cache.Store(Key(i), big)) << i;
        ASSERT_TRUE(cache.Load(Key(0))) << i; // a hit renews the entry
        EXPECT_LE(cache.DiskBytes(), limit) << i;
    }
    EXPECT_LE(DiskBytes(dir.path()), limit + std::int64_t(4096) + limit); // notes.txt too
    EXPECT_GE(cache.EntryCount(), 15);
    EXPECT_TRUE(cache.Load(Key(59)));
    EXPECT_TRUE(cache.Load(Key(58)));
    EXPECT_FALSE(cache.Load(Key(1)));
    EXPECT_FALSE(cache.Load(Key(14)));
    EXPECT_TRUE(cache.Load(Key(0)));
    EXPECT_EQ(test::ReadBytes(QByteArray::fromStdString(folder + "/notes.txt")).size(), limit);
}

// Entry files of the earlier layout (one file each) and the temporary files of its
// writers: removed when the database is made; other files stay.
TEST(AnalysisCache, EntryFilesOfTheEarlierLayoutAreRemoved) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const char* old[] = {"/0123456789abcdef.ana", "/.tmp-0123456789abcdef.ana-99999-1"};
    for (const char* name : old)
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(folder + name), "old"));
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(folder + "/notes.ana"), "mine"));
    AnalysisCache cache(folder);
    ASSERT_TRUE(cache.Store(Key(1), Sample(1)));
    for (const char* name : old)
        EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + name))) << name;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "/notes.ana")));
}

// A writer killed at any moment (here: in the middle of a run of stores) leaves whole
// entries or none, and a database the next session uses as before.
TEST(AnalysisCache, AWriterKilledMidwayLeavesWholeEntriesOrNone) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const Analysis big = Sample(0, 441000);
    for (const int afterMs : {5, 30, 120}) {
        SCOPED_TRACE(afterMs);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            AnalysisCache cache(folder);
            for (int i = 0;; ++i)
                static_cast<void>(cache.Store(Key(i % 500), big));
        }
        ::usleep(useconds_t(afterMs) * 1000);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        AnalysisCache cache(folder);
        for (int i = 0; i < 500; ++i) {
            if (const std::optional<Analysis> a = cache.Load(Key(i))) {
                EXPECT_EQ(a->overview, big.overview) << i;
            }
        }
        ASSERT_TRUE(cache.Store(Key(1000), Sample(1)));
        EXPECT_TRUE(cache.Load(Key(1000)));
    }
}

// Two processes storing at once into one cache folder (two windows): every entry of
// both is there afterwards.
TEST(AnalysisCache, TwoProcessesStoringAtOnceKeepAllEntries) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    constexpr int kEach = 200;
    pid_t children[2] = {};
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            AnalysisCache cache(folder);
            bool ok = true;
            for (int i = 0; i < kEach; ++i)
                ok = cache.Store(Key(1000 * (c + 1) + i), Sample(i, 2205)) && ok;
            ::_exit(ok ? 0 : 1);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    AnalysisCache cache(folder);
    int missing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kEach; ++i)
            missing += cache.Load(Key(1000 * (c + 1) + i)) ? 0 : 1;
    EXPECT_EQ(missing, 0);
}

// Run as root with the user's HOME (sudo keeps it): the folders made and the database
// are the user's.
TEST(AnalysisCache, ARunAsRootLeavesTheCacheTheUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for another user";
    constexpr uid_t kUser = 65534;
    QTemporaryDir dir;
    const std::string home = Native(dir.filePath(QStringLiteral("home")));
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    AnalysisCache cache(home + "/.cache/sonivane/analysis");
    ASSERT_TRUE(cache.Store(Key(1), Sample(1)));
    const std::string db = cache.DatabasePath();
    ASSERT_TRUE(QFile::exists(QString::fromStdString(db + "-wal"))); // the cache is open
    for (const std::string& p :
         {home + "/.cache", home + "/.cache/sonivane", home + "/.cache/sonivane/analysis", db,
          db + "-wal", db + "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, kUser) << p;
        EXPECT_EQ(st.st_gid, kUser) << p;
    }
}

// A tagger's edit in place that sets the old time back (touch -r, rsync -t): same
// device, inode, size and mtime. The cached analysis of the file before the edit is
// never handed out for it, on ext4 or on tmpfs.
TEST(AnalysisCache, AnEditWithItsTimeRestoredIsAMiss) {
    for (const QString& base : {QDir::tempPath(), QStringLiteral("/dev/shm")}) {
        if (!QDir(base).exists())
            continue;
        SCOPED_TRACE(base.toStdString());
        QTemporaryDir files(base + QStringLiteral("/edit-XXXXXX")), cacheDir;
        const std::string take = Native(files.filePath(QStringLiteral("take.wav")));
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(take), QByteArray(200000, 'q')));
        AnalysisCache cache(Native(cacheDir.path()));
        const std::optional<FileKey> quiet = StatFileKey(take);
        ASSERT_TRUE(quiet);
        ASSERT_TRUE(cache.Store(*quiet, Sample(1)));
        ASSERT_TRUE(cache.Load(*quiet));
        ::usleep(20000); // the edit's ctime in another tick of the file system's clock
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(take), QByteArray(200000, 'L')));
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {quiet->mtimeNs / 1000000000, quiet->mtimeNs % 1000000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, take.c_str(), times, 0), 0);
        const std::optional<FileKey> loud = StatFileKey(take);
        ASSERT_TRUE(loud);
        ASSERT_EQ(loud->inode, quiet->inode);
        ASSERT_EQ(loud->size, quiet->size);
        ASSERT_EQ(loud->mtimeNs, quiet->mtimeNs);
        EXPECT_FALSE(cache.Load(*loud));
        AnalysisCache restarted(Native(cacheDir.path()));
        EXPECT_FALSE(restarted.Load(*loud));
    }
}

// Many analyses of short files (a few hundred bytes each): the limit holds on disk, not
// only in the entries' bytes, and what fits is kept.
TEST(AnalysisCache, ManySmallEntriesStayWithinTheLimitOnDisk) {
    QTemporaryDir dir;
    const std::int64_t limit = 1024 * 1024;
    AnalysisCache cache(Native(dir.path()), limit);
    const Analysis small = Sample(1, 2205); // 0.05 s
    const std::int64_t entryBytes = std::int64_t(AnalysisCache::Encode(Key(0), small).size());
    ASSERT_LT(entryBytes, 1024);
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(cache.Store(Key(i), small)) << i;
    EXPECT_LE(DiskBytes(dir.path()), limit);
    // At least a third of what the limit could hold in entries' bytes is kept (rows share
    // pages, with an index and pages left part empty), the newest.
    const int fits = int(limit / 3 / entryBytes);
    for (int i = count - std::min(fits, count); i < count; i += 97)
        EXPECT_TRUE(cache.Load(Key(i))) << i;
    EXPECT_TRUE(cache.Load(Key(count - 1)));
}

} // namespace
} // namespace sonivane
