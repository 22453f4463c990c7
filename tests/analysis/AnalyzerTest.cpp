// The background analyser: its order (the selected file, the files below it, then those
// above), a preferred file first, the old folder's work cancelled at once, the disk cache
// between sessions (edited, replaced and renamed files analysed again), heard marks that
// follow a file through a rename, hostile names and broken files, a file system that stops
// answering, and a file that changes while it is read.
#include "analysis/Analyzer.h"
#include "../platform/media/SlowMount.h"
#include "AnalysisFixtures.h"
#include "analysis/HeardMarks.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::Native;

// What onReady reported, in order, for a test to wait on.
class Readies {
public:
    Analyzer::ReadyCallback Callback() {
        return [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            order_.push_back(path);
            changed_.notify_all();
        };
    }
    // Waits (generously) until pred holds of the paths reported so far.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                 std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(order_); });
    }
    bool WaitForAll(const std::vector<std::string>& paths, std::chrono::seconds limit = 60s) {
        return WaitFor(
            [&](const std::vector<std::string>& seen) {
                for (const std::string& p : paths)
                    if (std::find(seen.begin(), seen.end(), p) == seen.end())
                        return false;
                return true;
            },
            limit);
    }
    std::vector<std::string> Order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> order_;
};

// The heard marks' folder of a test whose cache folder is cache.
std::string StateOf(const QTemporaryDir& cache) {
    return Native(cache.path()) + "/state";
}

Analyzer::Options OneThread() {
    Analyzer::Options o;
    o.threads = 1;
    return o;
}

std::vector<std::string> Tones(const QString& dir, int n, double seconds = 0.3) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        const QString name = QStringLiteral("%1.wav").arg(i, 2, 10, QLatin1Char('0'));
        paths.push_back(Native(test::MakeTone(dir, name, seconds, 300 + 50 * i)));
    }
    return paths;
}

// The first of paths in seen's order.
std::vector<std::string> FirstOf(const std::vector<std::string>& seen,
                                 const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const std::string& s : seen)
        if (std::find(paths.begin(), paths.end(), s) != paths.end() &&
            std::find(out.begin(), out.end(), s) == out.end())
            out.push_back(s);
    return out;
}

TEST(Analyzer, OrderIsTheSelectedFileThenBelowThenAbove) {
    QTemporaryDir files, cache;
    const std::vector<std::string> p = Tones(files.path(), 8);
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder(p, 5);
    ASSERT_TRUE(readies.WaitForAll(p));
    EXPECT_EQ(readies.Order(),
              (std::vector<std::string>{p[5], p[6], p[7], p[0], p[1], p[2], p[3], p[4]}));
    for (const std::string& path : p) {
        const std::shared_ptr<const Analysis> a = analyzer.Find(path);
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(a->overview.Frames(), 13230);
        EXPECT_EQ(a->facts.format, "WAV");
        EXPECT_TRUE(a->loudness.measured);
    }
    EXPECT_FALSE(analyzer.Find(Native(files.filePath(QStringLiteral("not-listed.wav")))));
}

// A slow first file holds the one worker; meanwhile the file that starts to play is
// preferred: it and the files below it come next, then the rest.
TEST(Analyzer, PreferredFileAndThoseBelowItComeNext) {
    QTemporaryDir files, source, mount, cache;
    test::MakeTone(source.path(), QStringLiteral("slow.wav"), 1.0);
    test::SlowMount slow(source.path(), mount.path(), 1000, 100000);
    if (!slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    std::vector<std::string> p = Tones(files.path(), 6);
    p.insert(p.begin(), Native(mount.path() + QStringLiteral("/slow.wav")));
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder(p, 0);
    analyzer.Prefer(p[4]);
    ASSERT_TRUE(readies.WaitForAll(p));
    const std::vector<std::string> order = readies.Order();
    const std::vector<std::string> rest(p.begin() + 1, p.end());
    EXPECT_EQ(FirstOf(order, rest), (std::vector<std::string>{p[4], p[5], p[6], p[1], p[2], p[3]}));
}

// A click holds the analysis: no file is read until the hold ends, then the folder is
// done as usual. A hold does not keep a close waiting.
TEST(Analyzer, AHoldReadsNothingUntilItEndsAndACloseEndsIt) {
    QTemporaryDir files, cache;
    const std::vector<std::string> p = Tones(files.path(), 3);
    Readies readies;
    {
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
        analyzer.HoldFor(1500ms);
        analyzer.SetFolder(p, 0);
        analyzer.Prefer(p[2]);
        std::this_thread::sleep_for(700ms); // three short tones take a few ms without it
        EXPECT_TRUE(readies.Order().empty());
        EXPECT_FALSE(analyzer.Find(p[2]));
        ASSERT_TRUE(readies.WaitForAll(p));
        EXPECT_EQ(FirstOf(readies.Order(), p), (std::vector<std::string>{p[2], p[0], p[1]}));
    }
    const std::vector<std::string> more = Tones(files.path(), 4);
    const auto closing = std::chrono::steady_clock::now();
    {
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
        analyzer.SetFolder(more, 0);
        analyzer.HoldFor(std::chrono::minutes(10));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 60s);
}

// The worker is inside a slow read of the old folder's file when the folder changes: it
// lets go of it at once (it is never finished, so never cached) and starts on the new one.
TEST(Analyzer, SetFolderCancelsTheOldFoldersWorkAtOnce) {
    QTemporaryDir files, source, mount, cache;
    test::MakeTone(source.path(), QStringLiteral("slow.wav"), 3.0);
    // 3 s of 16-bit stereo at 50 kB/s: about ten seconds to read it all.
    test::SlowMount slow(source.path(), mount.path(), 1000, 50000);
    if (!slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    const std::string slowPath = Native(mount.path() + QStringLiteral("/slow.wav"));
    const std::vector<std::string> next = Tones(files.path(), 2);
    Readies readies;
    {
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
        analyzer.SetFolder({slowPath}, 0);
        std::this_thread::sleep_for(300ms); // not a measure: lets the worker start reading
        analyzer.SetFolder(next, 0);
        ASSERT_TRUE(readies.WaitForAll(next));
        EXPECT_EQ(FirstOf(readies.Order(), {slowPath}).size(), 0u);
        // Had the slow file been read to its end, it would be in the cache by now.
        const std::optional<FileKey> key = StatFileKey(slowPath);
        ASSERT_TRUE(key);
        AnalysisCache disk(Native(cache.path()) + "/analysis");
        EXPECT_FALSE(disk.Load(*key));
        // Closing while the slow file is read again: the destructor cancels and joins.
        analyzer.SetFolder({slowPath}, 0);
        std::this_thread::sleep_for(300ms);
    }
    const std::optional<FileKey> key = StatFileKey(slowPath);
    AnalysisCache disk(Native(cache.path()) + "/analysis");
    EXPECT_FALSE(disk.Load(*key));
}

// A long file's overview comes first and its loudness with a second read; the folder
// listed again meanwhile (after a move, say) does not lose the loudness.
TEST(Analyzer, ALongFilesLoudnessFollowsItsOverviewThroughAListingAgain) {
    QTemporaryDir source, mount, cache;
    const double seconds = kLoudnessInlineSeconds + 5;
    ASSERT_TRUE(test::WriteWav(source.filePath(QStringLiteral("long.wav")),
                               test::Sines({{-23, seconds}}, 8000, 1), 8000, 1,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // Each read of its 560 kB takes a few seconds.
    test::SlowMount slow(source.path(), mount.path(), 1000, 200000);
    if (!slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    const std::string path = Native(mount.path() + QStringLiteral("/long.wav"));
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder({path}, 0);
    ASSERT_TRUE(readies.WaitForAll({path}));
    const std::shared_ptr<const Analysis> first = analyzer.Find(path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->loudness.measured);
    EXPECT_EQ(first->overview.Frames(), std::int64_t(seconds * 8000));
    EXPECT_NEAR(20 * std::log10(first->loudness.samplePeak), -23, 0.01);
    analyzer.SetFolder({path}, 0);
    EXPECT_TRUE(analyzer.Find(path)); // the overview stays meanwhile
    ASSERT_TRUE(readies.WaitFor([&](const std::vector<std::string>& seen) {
        return std::count(seen.begin(), seen.end(), path) == 2;
    }));
    const std::shared_ptr<const Analysis> whole = analyzer.Find(path);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->loudness.measured);
    // A mono sine at -23 dBFS: 3 dB below the stereo one.
    EXPECT_NEAR(whole->loudness.integratedLufs, -26, 0.1);
}

// Between sessions: a file edited, replaced (same size and time, another inode) or renamed
// is analysed again; an unchanged one comes from the cache, also after its entry was damaged.
TEST(Analyzer, EditedReplacedAndRenamedFilesAreAnalysedAgain) {
    QTemporaryDir files, cache;
    const QString x = files.filePath(QStringLiteral("x.wav"));
    const auto write = [&](const QString& path, double db) {
        return test::WriteWav(path, test::Sines({{db, 0.5, 440}}, 44100, 1), 44100, 1,
                              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    };
    const auto peakDb = [&](const std::string& path) {
        Readies readies;
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
        analyzer.SetFolder({path}, 0);
        if (!readies.WaitForAll({path}))
            return 99.0;
        const std::shared_ptr<const Analysis> a = analyzer.Find(path);
        return a ? 20 * std::log10(a->loudness.samplePeak) : 99.0;
    };
    const auto entries = [&] {
        return AnalysisCache(Native(cache.path()) + "/analysis").EntryCount();
    };
    ASSERT_TRUE(write(x, -20));
    EXPECT_NEAR(peakDb(Native(x)), -20, 0.01);
    EXPECT_EQ(entries(), 1);
    EXPECT_NEAR(peakDb(Native(x)), -20, 0.01); // from the cache
    EXPECT_EQ(entries(), 1);

    // Edited: the same size, a new modification time.
    struct stat before {};
    ASSERT_EQ(::stat(Native(x).c_str(), &before), 0);
    std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(write(x, -6));
    EXPECT_NEAR(peakDb(Native(x)), -6, 0.01);

    // Replaced by another file of the same size and time: only the inode tells.
    struct stat edited {};
    ASSERT_EQ(::stat(Native(x).c_str(), &edited), 0);
    const QString y = files.filePath(QStringLiteral("y.tmp"));
    ASSERT_TRUE(write(y, -1));
    const timespec times[2] = {edited.st_atim, edited.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Native(y).c_str(), times, 0), 0);
    ASSERT_EQ(::rename(Native(y).c_str(), Native(x).c_str()), 0);
    EXPECT_NEAR(peakDb(Native(x)), -1, 0.01);

    // Renamed: analysed again under its new name.
    const int before_rename = entries();
    const QString z = files.filePath(QStringLiteral("z.wav"));
    ASSERT_EQ(::rename(Native(x).c_str(), Native(z).c_str()), 0);
    EXPECT_NEAR(peakDb(Native(z)), -1, 0.01);
    EXPECT_EQ(entries(), before_rename + 1);

    // A damaged entry: recomputed, and whole again afterwards.
    const std::optional<FileKey> key = StatFileKey(Native(z));
    ASSERT_TRUE(key);
    ASSERT_TRUE(test::DamageStoredEntry(
        AnalysisCache(Native(cache.path()) + "/analysis").DatabasePath(), *key));
    EXPECT_NEAR(peakDb(Native(z)), -1, 0.01);
    AnalysisCache disk(Native(cache.path()) + "/analysis");
    EXPECT_TRUE(disk.Load(*key));
}

// The window lists the folder again after each move or rename: what is known of the files
// that stay is kept at once, except of a file that changed meanwhile.
TEST(Analyzer, AListingAgainKeepsResultsButNotOfAChangedFile) {
    QTemporaryDir files, cache;
    const std::vector<std::string> p = Tones(files.path(), 3);
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder(p, 0);
    ASSERT_TRUE(readies.WaitForAll(p));
    test::MakeTone(files.path(), QStringLiteral("01.wav"), 0.5, 900); // edited: longer
    analyzer.SetFolder({p[0], p[1]}, 1);
    const std::shared_ptr<const Analysis> kept = analyzer.Find(p[0]);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->overview.Frames(), 13230);
    EXPECT_FALSE(analyzer.Find(p[2])); // no longer listed
    ASSERT_TRUE(readies.WaitFor([&](const std::vector<std::string>&) {
        const auto a = analyzer.Find(p[1]);
        return a && a->overview.Frames() == 22050;
    }));
}

TEST(Analyzer, HeardMarksFollowTheFileThroughARenameNotAnEditOrACopy) {
    QTemporaryDir files, cache;
    std::vector<std::string> p = Tones(files.path(), 3);
    {
        Readies readies;
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
        analyzer.SetFolder(p, 0);
        EXPECT_FALSE(analyzer.WasHeard(p[0]));
        analyzer.MarkHeard(p[0]);
        analyzer.MarkHeard(p[1]);
        analyzer.MarkHeard(p[1]);
        EXPECT_TRUE(analyzer.WasHeard(p[0])); // at once, before it is written
        EXPECT_TRUE(analyzer.WasHeard(p[1]));
        EXPECT_FALSE(analyzer.WasHeard(p[2]));
    } // written by the time the analyser is gone
    const std::string renamed = Native(files.filePath(QStringLiteral("renamed.wav")));
    ASSERT_EQ(::rename(p[0].c_str(), renamed.c_str()), 0);
    test::MakeTone(files.path(), QStringLiteral("01.wav"), 0.4, 999); // p[1] edited
    const std::string copy = Native(files.filePath(QStringLiteral("copy.wav")));
    ASSERT_TRUE(test::Run(QStringLiteral("cp"),
                          {QFile::decodeName(renamed.c_str()), QFile::decodeName(copy.c_str())}));
    const std::vector<std::string> now{renamed, p[1], p[2], copy};
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder(now, 0);
    ASSERT_TRUE(readies.WaitForAll(now));
    EXPECT_TRUE(analyzer.WasHeard(renamed));
    EXPECT_FALSE(analyzer.WasHeard(p[1]));
    EXPECT_FALSE(analyzer.WasHeard(p[2]));
    EXPECT_FALSE(analyzer.WasHeard(copy));
}

// The user moves a file right after it starts to play: the mark given as it started stays
// with the file, though the analyser is busy with a long file and writes the mark later.
TEST(Analyzer, AHeardMarkStaysWithAFileMovedRightAfterIt) {
    QTemporaryDir files, cache;
    const std::string longFile =
        Native(test::MakeTone(files.path(), QStringLiteral("long.wav"), 30.0));
    std::vector<std::string> p = Tones(files.path(), 3);
    ASSERT_TRUE(QDir(files.path()).mkdir(QStringLiteral("Kept")));
    std::vector<std::string> moved;
    {
        Analyzer analyzer(Native(cache.path()), StateOf(cache), nullptr, OneThread());
        analyzer.SetFolder({longFile, p[0], p[1], p[2]}, 0);
        for (const std::string& path : p) {
            analyzer.MarkHeard(path);
            moved.push_back(Native(files.filePath(QStringLiteral("Kept/")) +
                                   QFile::decodeName(path.c_str()).section(u'/', -1)));
            ASSERT_EQ(::rename(path.c_str(), moved.back().c_str()), 0);
            EXPECT_TRUE(analyzer.WasHeard(path));
        }
    }
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder(moved, 0);
    ASSERT_TRUE(readies.WaitForAll(moved));
    for (const std::string& path : moved)
        EXPECT_TRUE(analyzer.WasHeard(path)) << path;
}

// Beyond its memory budget the analyser keeps only the most recent results; an older one
// asked for is read back from the disk cache, and onReady says when.
TEST(Analyzer, AResultThatLeftMemoryIsReadBack) {
    QTemporaryDir files, cache;
    const std::vector<std::string> p = Tones(files.path(), 3);
    Analyzer::Options o = OneThread();
    o.memoryBytes = 1;
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), o);
    analyzer.SetFolder(p, 0);
    ASSERT_TRUE(readies.WaitForAll(p));
    EXPECT_TRUE(analyzer.Find(p[2]));
    EXPECT_FALSE(analyzer.Find(p[0]));
    ASSERT_TRUE(readies.WaitFor([&](const std::vector<std::string>& seen) {
        return std::count(seen.begin(), seen.end(), p[0]) == 2;
    }));
    const std::shared_ptr<const Analysis> a = analyzer.Find(p[0]);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->overview.Frames(), 13230);
}

// Names with every awkward byte, and files broken in every common way, side by side with
// good ones: the good ones are analysed, the broken ones fail or give what they can, and
// nothing crashes.
TEST(Analyzer, HostileNamesAndBrokenFiles) {
    QTemporaryDir files, cache;
    const std::string dir = Native(files.path());
    std::vector<std::string> good, broken;
    const std::vector<std::string> names = {"new\nline.wav",
                                            "quote\"s 'and' more.wav",
                                            "back\\slash.wav",
                                            "\xff\xfe not utf-8.wav",
                                            "alias",
                                            " leading blank.wav",
                                            "-starts-with-dash.wav",
                                            "$(echo no).wav",
                                            "a%s%n.wav"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const QString plain =
            test::MakeTone(files.path(), QStringLiteral("plain%1.wav").arg(i), 0.2);
        const std::string path = dir + "/" + names[i];
        ASSERT_EQ(::rename(Native(plain).c_str(), path.c_str()), 0) << names[i];
        good.push_back(path);
    }
    const auto bytes = [&](const std::string& name, const QByteArray& data) {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), data));
        broken.push_back(path);
    };
    bytes("empty.wav", QByteArray());
    // A whole header and no sound at all.
    ASSERT_TRUE(test::WriteWav(QString::fromStdString(dir + "/no-frames.wav"), {}, 44100, 2));
    broken.push_back(dir + "/no-frames.wav");
    std::mt19937 random(4);
    QByteArray garbage(5000, '\0');
    for (char& c : garbage)
        c = char(random());
    bytes("garbage.wav", garbage);
    bytes("garbage.mp3", QByteArray("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + garbage);
    bytes("riff-header-only.wav", test::BroadcastWav("x", "").left(60));
    const QByteArray flac = test::ReadBytes(
        QFile::encodeName(test::MakeEncoded(files.path(), QStringLiteral("whole.flac"), 1.0)));
    ::unlink((dir + "/whole.flac").c_str());
    bytes("cut.flac", flac.left(flac.size() / 3));
    bytes("ixml-huge-claim.wav", [] {
        QByteArray w = test::BroadcastWav("d", "<SCENE>1</SCENE>");
        const int at = int(w.indexOf("iXML"));
        w.replace(at + 4, 4, test::Le32(0x7ffffff0u));
        return w;
    }());
    const std::string folder = dir + "/folder.wav", fifo = dir + "/fifo.wav",
                      loop = dir + "/loop.wav", missing = dir + "/missing.wav";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    for (const std::string& p : {folder, fifo, loop, missing})
        broken.push_back(p);

    std::vector<std::string> all = good;
    all.insert(all.end(), broken.begin(), broken.end());
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback());
    analyzer.SetFolder(all, 3);
    ASSERT_TRUE(readies.WaitForAll(all));
    for (const std::string& p : good) {
        const std::shared_ptr<const Analysis> a = analyzer.Find(p);
        ASSERT_TRUE(a) << p;
        EXPECT_EQ(a->overview.Frames(), 8820) << p;
        EXPECT_FALSE(analyzer.HasFailed(p));
    }
    for (const std::string& p :
         {dir + "/empty.wav", dir + "/garbage.wav", folder, fifo, loop, missing})
        EXPECT_TRUE(analyzer.HasFailed(p)) << p;
    for (const std::string& p : broken)
        EXPECT_NE(analyzer.HasFailed(p), analyzer.Find(p) != nullptr) << p;
    // The file claiming a huge iXML chunk still plays, without its fields.
    if (const auto a = analyzer.Find(dir + "/ixml-huge-claim.wav")) {
        EXPECT_EQ(a->facts.scene, "");
    }
}

// Two files on a share that stops answering: every read past their first 100,000 bytes
// waits until the hold is released (or the test gives up on it, see ReadHold).
class HungShare {
public:
    HungShare() {
        for (const QString& name : {QStringLiteral("hung1.wav"), QStringLiteral("hung2.wav")})
            files.push_back(Native(mount.path() + u'/' +
                                   QFileInfo(test::MakeTone(source.path(), name, 3.0)).fileName()));
        const QString holdFile = control.filePath(QStringLiteral("hold"));
        hold = std::make_unique<test::ReadHold>(holdFile);
        slow = std::make_unique<test::SlowMount>(source.path(), mount.path(), 0, 0, -1, holdFile,
                                                 100000);
    }
    ~HungShare() {
        hold->Release(); // the mount's end waits for the reads it holds
        slow.reset();
    }
    bool Mounted() const { return hold->Made() && slow->Mounted(); }
    // Waits until n reads are held.
    bool WaitForHeld(int n) const {
        for (int i = 0; i < 3000 && hold->Held() < n; ++i)
            std::this_thread::sleep_for(10ms);
        return hold->Held() >= n;
    }

    QTemporaryDir source, mount, control;
    std::vector<std::string> files;
    std::unique_ptr<test::ReadHold> hold;

private:
    std::unique_ptr<test::SlowMount> slow;
};

// Both threads wait in a read that a file system does not answer: the close does not wait
// for them, and the marks given meanwhile are written by the close itself.
TEST(Analyzer, StopReturnsAndWritesTheMarksWhileItsThreadsAreHeldInARead) {
    HungShare share;
    if (!share.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    QTemporaryDir files, cache;
    const std::vector<std::string> local = Tones(files.path(), 2);
    Analyzer::Options o;
    o.threads = 2;
    o.stuckAfter = std::chrono::minutes(10); // no fresh thread to write the marks instead
    const auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task"))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };
    const qsizetype before = threads();
    Analyzer analyzer(Native(cache.path()), StateOf(cache), nullptr, o);
    analyzer.SetFolder(share.files, 0);
    ASSERT_TRUE(share.WaitForHeld(2));
    // Files heard on the share itself too: their marks are written without reading them.
    std::vector<std::string> heard = local;
    heard.insert(heard.end(), share.files.begin(), share.files.end());
    for (const std::string& p : heard)
        analyzer.MarkHeard(p);
    analyzer.Stop();
    EXPECT_TRUE(share.hold->Holding()) << "the close waited for the file system";
    HeardMarks marks(StateOf(cache));
    marks.Load();
    for (const std::string& p : heard) {
        const std::optional<FileKey> key = StatFileKey(p);
        ASSERT_TRUE(key);
        EXPECT_TRUE(marks.Contains(*key)) << p;
    }
    // The threads left behind end by themselves once the share answers.
    share.hold->Release();
    for (int i = 0; i < 3000 && threads() > before; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads(), before);
}

// While both threads wait on a hung share, a local folder opened next, or a local file
// dropped on the window, is analysed as usual.
TEST(Analyzer, AHungShareDoesNotStarveWhatComesNext) {
    struct Case {
        const char* name;
        bool asFolder; // else preferred one by one, as files dropped on the window are
    };
    for (const Case& c : {Case{"a local folder opened next", true},
                          Case{"local files dropped on the window", false}}) {
        SCOPED_TRACE(c.name);
        HungShare share;
        if (!share.Mounted())
            GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
        QTemporaryDir files, cache;
        const std::vector<std::string> local = Tones(files.path(), 3);
        Analyzer::Options o;
        o.threads = 2;
        o.stuckAfter = 300ms;
        Readies readies;
        Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), o);
        analyzer.SetFolder(share.files, 0);
        ASSERT_TRUE(share.WaitForHeld(2));
        if (c.asFolder) {
            analyzer.SetFolder(local, 0);
        } else {
            for (const std::string& p : local)
                analyzer.Prefer(p);
        }
        EXPECT_TRUE(readies.WaitForAll(local, 30s));
        for (const std::string& p : local)
            EXPECT_TRUE(analyzer.Find(p)) << p;
        EXPECT_TRUE(share.hold->Holding()) << "analysed only once the share answered";
        analyzer.Stop();
    }
}

// A file rewritten while it is read (a recorder finishing its take: a new header, more
// sound): what was read belongs to neither state, so it is never delivered; the file is
// analysed again and its new state delivered.
TEST(Analyzer, AFileChangedDuringItsReadGivesNoResultForTheOldContent) {
    QTemporaryDir source, mount, control, cache;
    const QString original = source.filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(test::WriteWav(original, test::Sines({{-30, 3.0}}, 44100, 1), 44100, 1,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QString holdFile = control.filePath(QStringLiteral("hold"));
    test::ReadHold hold(holdFile);
    test::SlowMount slow(source.path(), mount.path(), 0, 0, -1, holdFile, 100000);
    if (!hold.Made() || !slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    const std::string path = Native(mount.path() + QStringLiteral("/take.wav"));
    Readies readies;
    Analyzer analyzer(Native(cache.path()), StateOf(cache), readies.Callback(), OneThread());
    analyzer.SetFolder({path}, 0);
    for (int i = 0; i < 3000 && hold.Held() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(hold.Held(), 1);
    // In place (the same inode): longer and louder.
    ASSERT_TRUE(test::WriteWav(original, test::Sines({{-6, 4.0}}, 44100, 1), 44100, 1,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    hold.Release();
    ASSERT_TRUE(readies.WaitForAll({path}));
    const std::shared_ptr<const Analysis> a = analyzer.Find(path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->overview.Frames(), 4 * 44100);
    EXPECT_NEAR(20 * std::log10(a->loudness.samplePeak), -6, 0.01);
    // What is cached is the new state, under its own key.
    const std::optional<FileKey> key = StatFileKey(path);
    ASSERT_TRUE(key);
    AnalysisCache disk(Native(cache.path()) + "/analysis");
    const std::optional<Analysis> cached = disk.Load(*key);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->overview.Frames(), 4 * 44100);
}

} // namespace
} // namespace sonivane
