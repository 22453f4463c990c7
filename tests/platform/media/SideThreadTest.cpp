// The side thread that takes half of a click's work.
#include "platform/media/SideThread.h"
#include "SlowMount.h"
#include "platform/posix/UniqueFd.h"

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// Jobs run on the side thread, one at a time, each ended before Wait returns; a second
// start while one runs is refused rather than queued or run on the caller.
TEST(SideThread, RunsOneJobAtATimeBesideTheCaller) {
    SideThread side;
    for (int round = 0; round < 3; ++round) {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> ran{0};
        std::thread::id where;
        ASSERT_TRUE(side.Start([&, released] {
            where = std::this_thread::get_id();
            released.wait();
            ++ran;
        }));
        EXPECT_FALSE(side.Start([&] { ran += 100; }));
        EXPECT_FALSE(side.WaitUntil(std::chrono::steady_clock::now() + 20ms));
        release.set_value();
        side.Wait();
        EXPECT_EQ(ran.load(), 1);
        EXPECT_NE(where, std::this_thread::get_id());
    }
    side.Wait(); // none under way: returns at once
    EXPECT_TRUE(side.WaitUntil(std::chrono::steady_clock::now()));
}

// A job that throws ends as a job that did nothing; the thread goes on taking jobs.
TEST(SideThread, AThrowingJobLeavesTheThreadWorking) {
    SideThread side;
    ASSERT_TRUE(side.Start([] { throw std::runtime_error("no"); }));
    side.Wait();
    bool ran = false;
    ASSERT_TRUE(side.Start([&] { ran = true; }));
    side.Wait();
    EXPECT_TRUE(ran);
}

// A job not waited for runs to its end before the thread goes.
TEST(SideThread, TheEndWaitsForAJobNotWaitedFor) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        SideThread side;
        ASSERT_TRUE(side.Start([ran] {
            std::this_thread::sleep_for(50ms);
            *ran = true;
        }));
    }
    EXPECT_TRUE(ran->load());
}

// A job held in a read that its file system does not answer (a click's later half on a
// hung share): the end does not wait for it, and the job ends by itself once the read
// comes back.
TEST(SideThread, TheEndLeavesAJobHeldByItsFileSystemBehind) {
    QTemporaryDir source, mount, control;
    test::MakeTone(source.path(), QStringLiteral("held.wav"), 1.0);
    const QString holdFile = control.filePath(QStringLiteral("hold"));
    test::ReadHold hold(holdFile);
    test::SlowMount slow(source.path(), mount.path(), 0, 0, -1, holdFile, 0);
    if (!hold.Made() || !slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    const std::string path = QFile::encodeName(mount.path() + "/held.wav").toStdString();
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        SideThread side;
        ASSERT_TRUE(side.Start([path, done] {
            const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            char bytes[4096];
            if (fd)
                static_cast<void>(::pread(fd.get(), bytes, sizeof bytes, 0));
            *done = true;
        }));
        for (int i = 0; i < 3000 && hold.Held() < 1; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(hold.Held(), 1);
    }
    EXPECT_TRUE(hold.Holding()) << "the end waited for the file system";
    EXPECT_FALSE(done->load());
    hold.Release();
    for (int i = 0; i < 3000 && !done->load(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(done->load());
}

} // namespace
} // namespace sonivane
