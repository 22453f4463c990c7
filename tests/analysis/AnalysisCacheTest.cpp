// The disk cache: what it stores comes back exactly; an entry that is cut short, filled
// with garbage, made unreadable, made for another file or another version is a miss and
// never trusted; the folder stays under its limit, oldest out first.
#include "analysis/AnalysisCache.h"
#include "AnalysisFixtures.h"

#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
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

// Entries damaged in every way a disk or another program can: each is a miss, is
// removed where it can be, and a new Store makes it whole again.
TEST(AnalysisCache, DamagedEntriesAreMissesAndRecomputed) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const FileKey key = Key(5);
    const std::string entry = folder + "/" + AnalysisCache::EntryName(key);
    const std::string good = AnalysisCache::Encode(key, Sample(5));
    const auto write = [&](const std::string& bytes) {
        ::unlink(entry.c_str());
        ::rmdir(entry.c_str());
        return test::WriteBytes(QByteArray::fromStdString(entry), QByteArray::fromStdString(bytes));
    };
    struct Case {
        const char* name;
        std::function<bool()> damage;
    };
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x40; // in the overview's samples
    std::string otherVersion = good;
    otherVersion[8] ^= 0x01; // the version follows the magic
    const std::string foreign = AnalysisCache::Encode(Key(6), Sample(6));
    std::string longer = good + "trailing";
    std::mt19937 random(9);
    std::string garbage(good.size(), '\0');
    for (char& c : garbage)
        c = char(random());
    const Case cases[] = {
        {"cut short", [&] { return write(good.substr(0, good.size() / 2)); }},
        {"cut in the header", [&] { return write(good.substr(0, 11)); }},
        {"empty", [&] { return write(""); }},
        {"garbage", [&] { return write(garbage); }},
        {"a flipped bit", [&] { return write(flipped); }},
        {"another version", [&] { return write(otherVersion); }},
        {"made for another file", [&] { return write(foreign); }},
        {"trailing bytes", [&] { return write(longer); }},
        {"a folder in its place",
         [&] {
             return write(good) && ::unlink(entry.c_str()) == 0 &&
                    ::mkdir(entry.c_str(), 0700) == 0;
         }},
        {"a symbolic link in its place",
         [&] {
             const std::string target = folder + "/elsewhere";
             return test::WriteBytes(QByteArray::fromStdString(target),
                                     QByteArray::fromStdString(good)) &&
                    ::unlink(entry.c_str()) == 0 && ::symlink(target.c_str(), entry.c_str()) == 0;
         }},
        {"a FIFO in its place",
         [&] {
             return write(good) && ::unlink(entry.c_str()) == 0 &&
                    ::mkfifo(entry.c_str(), 0600) == 0;
         }},
    };
    AnalysisCache cache(folder);
    for (const Case& c : cases) {
        ASSERT_TRUE(c.damage()) << c.name;
        EXPECT_FALSE(cache.Load(key)) << c.name;
        ASSERT_TRUE(cache.Store(key, Sample(5))) << c.name;
        const std::optional<Analysis> again = cache.Load(key);
        ASSERT_TRUE(again) << c.name;
        ExpectSame(Sample(5), *again);
    }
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

TEST(AnalysisCache, SizeLimitHoldsOldestOutFirst) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const std::int64_t entryBytes = std::int64_t(AnalysisCache::Encode(Key(0), Sample(0)).size());
    const std::int64_t limit = entryBytes * 10 + entryBytes / 2;
    AnalysisCache cache(folder, limit);
    // A foreign file in the folder is never counted or removed.
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(folder + "/notes.txt"),
                                 QByteArray(int(entryBytes * 3), 'n')));
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(cache.Store(Key(i), Sample(i)));
        // Distinct ages, whatever the clock's resolution: each entry a second newer.
        const std::string entry = folder + "/" + AnalysisCache::EntryName(Key(i));
        const timespec t[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), t, 0), 0);
        // A hit renews an entry: key 0, read before the first trim, outlives the others.
        if (i == 5) {
            ASSERT_TRUE(cache.Load(Key(0)));
        }
    }
    std::int64_t total = 0;
    int kept = 0;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files)) {
        if (f.fileName().endsWith(QStringLiteral(".ana"))) {
            total += f.size();
            ++kept;
        }
    }
    EXPECT_LE(total, limit);
    EXPECT_GE(kept, 8);
    EXPECT_TRUE(cache.Load(Key(0)));
    EXPECT_TRUE(cache.Load(Key(29)));
    EXPECT_TRUE(cache.Load(Key(28)));
    EXPECT_FALSE(cache.Load(Key(1)));
    EXPECT_FALSE(cache.Load(Key(14)));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("notes.txt"))));
    EXPECT_FALSE(
        QDir(dir.path()).entryList({QStringLiteral(".tmp-*")}, QDir::Files | QDir::Hidden).size());
}

// A writer killed between its write and its rename leaves a temporary file: an old one is
// removed, one that may still be written is not.
TEST(AnalysisCache, TemporaryFilesOfDeadWritersAreRemoved) {
    QTemporaryDir dir;
    const std::string folder = Native(dir.path());
    const std::string old = folder + "/.tmp-0123456789abcdef.ana-99999-1";
    const std::string recent = folder + "/.tmp-fedcba9876543210.ana-99999-2";
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(old), "half"));
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(recent), "half"));
    const timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), t, 0), 0);
    AnalysisCache cache(folder);
    ASSERT_TRUE(cache.Store(Key(1), Sample(1)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(old)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(recent)));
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

} // namespace
} // namespace sonivane
