// Heard marks move from the cache folder, where older versions kept them, to the state
// folder: taken over once, merged with what the new place holds, never losing a mark of
// either, even when the takeover is cut short; an old file that cannot be read is logged
// and set aside. And the Analyzer does it on its own at its first start.
#include "AnalysisFixtures.h"
#include "analysis/Analyzer.h"
#include "analysis/HeardMarks.h"
#include "platform/media/MediaLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::Native;

FileKey Key(int n) {
    return {7, std::uint64_t(5000 + n), 48000 * 6, 1710000000123456789ll + n,
            "/takes/scene " + std::to_string(n) + ".wav"};
}

bool Exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

// Writes the marks of keys into folder/heard-marks, as a session of that place would.
void MarkIn(const std::string& folder, const std::vector<int>& keys) {
    HeardMarks marks(folder);
    marks.Load();
    for (int k : keys)
        ASSERT_TRUE(marks.Add(Key(k))) << folder;
}

// The warnings written while it lives.
class Warnings : public MediaLog {
public:
    Warnings() : install_(*this) {}
    bool Enabled(MediaLogLevel level) const override { return level == MediaLogLevel::Warning; }
    void Write(MediaLogLevel, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    InstallMediaLog install_;
};

TEST(HeardMarksTakeOver, OldMarksJoinTheNewPlaceOnceAndNoneIsLost) {
    using R = HeardMarks::TakeOverResult;
    struct Case {
        const char* name;
        std::vector<int> old, fresh; // marks in the old place, in the new one
        // Applied to the new file before the takeover (a crash cut it short).
        int tornBytes;
        R result;
        std::vector<int> heard, notHeard;
    };
    const Case cases[] = {
        {"old place only", {1, 2}, {}, 0, R::TakenOver, {1, 2}, {3}},
        {"new place only", {}, {3}, 0, R::NothingThere, {3}, {1}},
        {"both: merged", {1, 2}, {3, 4}, 0, R::TakenOver, {1, 2, 3, 4}, {5}},
        // The last start wrote the new file and ended before removing the old one.
        {"both hold the same marks", {1, 2}, {1, 2}, 0, R::TakenOver, {1, 2}, {3}},
        // It ended in the middle of a record of the new file.
        {"a torn new file beside the old", {1, 2}, {1, 2}, 9, R::TakenOver, {1, 2}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cache, state;
        const std::string oldFolder = Native(cache.path()) + "/sonivane";
        const std::string newFolder = Native(state.path()) + "/sonivane";
        if (!c.old.empty())
            MarkIn(oldFolder, c.old);
        if (!c.fresh.empty())
            MarkIn(newFolder, c.fresh);
        const QByteArray newFile = QByteArray::fromStdString(newFolder + "/heard-marks");
        if (c.tornBytes > 0) {
            const QByteArray bytes = test::ReadBytes(newFile);
            ASSERT_TRUE(test::WriteBytes(newFile, bytes.left(bytes.size() - c.tornBytes)));
        }
        {
            HeardMarks marks(newFolder);
            marks.Load();
            EXPECT_EQ(marks.TakeOver(oldFolder), c.result);
            for (int k : c.heard)
                EXPECT_TRUE(marks.Contains(Key(k))) << "this session, mark " << k;
        }
        EXPECT_FALSE(Exists(oldFolder + "/heard-marks")) << "taken over once";
        // What the next start reads, from the file alone; it takes nothing over again.
        HeardMarks next(newFolder);
        next.Load();
        for (int k : c.heard)
            EXPECT_TRUE(next.Contains(Key(k))) << "mark " << k;
        for (int k : c.notHeard)
            EXPECT_FALSE(next.Contains(Key(k))) << "mark " << k;
        EXPECT_EQ(next.TakeOver(oldFolder), R::NothingThere);
    }
}

// Garbage, a foreign file or a folder where the old marks were: nothing is taken, one
// line says why, and the old file is kept aside for the user, not read at each start.
TEST(HeardMarksTakeOver, AnOldFileThatCannotBeReadIsLoggedAndSetAside) {
    for (const QByteArray& bytes :
         {QByteArray("not marks at all, a stray file"), QByteArray("SVNHEA"), QByteArray()}) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir cache, state;
        const std::string oldFolder = Native(cache.path());
        const std::string newFolder = Native(state.path()) + "/sonivane";
        const QByteArray oldFile = QByteArray::fromStdString(oldFolder + "/heard-marks");
        ASSERT_TRUE(test::WriteBytes(oldFile, bytes));
        MarkIn(newFolder, {1});
        Warnings warnings;
        {
            HeardMarks marks(newFolder);
            marks.Load();
            EXPECT_EQ(marks.TakeOver(oldFolder), HeardMarks::TakeOverResult::Unreadable);
        }
        const std::vector<std::string> lines = warnings.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(oldFolder + "/heard-marks"), std::string::npos) << lines[0];
        EXPECT_EQ(test::ReadBytes(oldFile + ".unreadable"), bytes);
        HeardMarks next(newFolder);
        next.Load();
        EXPECT_TRUE(next.Contains(Key(1)));
        EXPECT_EQ(next.TakeOver(oldFolder), HeardMarks::TakeOverResult::NothingThere);
    }
}

// The new place cannot be written (a file stands where its folder would be): the old
// marks stay where they are, whole, for the next start, and count for this session.
TEST(HeardMarksTakeOver, ANewPlaceThatCannotBeWrittenLeavesTheOldFileWhole) {
    QTemporaryDir cache, state;
    const std::string oldFolder = Native(cache.path());
    const std::string blocked = Native(state.path()) + "/sonivane";
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(blocked), "a file, not a folder"));
    MarkIn(oldFolder, {1, 2});
    const QByteArray oldFile = QByteArray::fromStdString(oldFolder + "/heard-marks");
    const QByteArray before = test::ReadBytes(oldFile);
    Warnings warnings;
    HeardMarks marks(blocked);
    marks.Load();
    EXPECT_EQ(marks.TakeOver(oldFolder), HeardMarks::TakeOverResult::Failed);
    EXPECT_TRUE(marks.Contains(Key(1)));
    EXPECT_TRUE(marks.Contains(Key(2)));
    EXPECT_EQ(test::ReadBytes(oldFile), before);
    EXPECT_EQ(warnings.Lines().size(), 1u);
}

// A first start of this version: the files heard in an older one show as heard, and the
// marks given now go to the state folder with the old ones.
TEST(HeardMarksTakeOver, TheAnalyzerTakesTheCachesMarksOverAtItsFirstStart) {
    QTemporaryDir files, cache, state;
    std::vector<std::string> takes;
    for (int i = 0; i < 3; ++i)
        takes.push_back(
            Native(test::MakeTone(files.path(), QStringLiteral("take %1.wav").arg(i), 0.2)));
    {
        HeardMarks old(Native(cache.path()));
        old.Load();
        ASSERT_TRUE(old.Add(StatFileKey(takes[0]).value()));
    }
    std::mutex mutex;
    std::condition_variable told;
    const std::string stateFolder = Native(state.path()) + "/sonivane";
    {
        Analyzer analyzer(Native(cache.path()), stateFolder, [&](const std::string&) {
            std::lock_guard lock(mutex);
            told.notify_all();
        });
        analyzer.SetFolder(takes, 0);
        {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(told.wait_for(lock, 60s, [&] { return analyzer.WasHeard(takes[0]); }));
        }
        EXPECT_FALSE(analyzer.WasHeard(takes[1]));
        analyzer.MarkHeard(takes[2]);
    }
    EXPECT_FALSE(Exists(Native(cache.path()) + "/heard-marks"));
    HeardMarks now(stateFolder);
    now.Load();
    EXPECT_TRUE(now.Contains(StatFileKey(takes[0]).value()));
    EXPECT_FALSE(now.Contains(StatFileKey(takes[1]).value()));
    EXPECT_TRUE(now.Contains(StatFileKey(takes[2]).value()));
}

} // namespace
} // namespace sonivane
