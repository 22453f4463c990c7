// The analysis decodes each file once from start to end, which gives its length: it
// starts no background scan for the length beside it, as playback's open does for an
// MP3 or an Ogg stream without a frame count. A scan is a thread of its own, so the
// threads of the process show it.
#include "AnalysisFixtures.h"
#include "analysis/Analysis.h"
#include "platform/media/OpenDecoder.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::Native;

int Threads() {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The most threads the process had while it lived, itself included.
class ThreadPeak {
public:
    ThreadPeak()
        : poller_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_.load(), Threads());
                  std::this_thread::sleep_for(100us);
              }
          }) {}
    ~ThreadPeak() { Stop(); }
    int Stop() {
        stop_ = true;
        if (poller_.joinable())
            poller_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> peak_{0};
    std::thread poller_;
};

TEST(LengthScan, TheAnalysisStartsNoneWherePlaybackDoes) {
    QTemporaryDir dir;
    std::vector<std::string> files{
        Native(test::MakeMp3(dir.path(), QStringLiteral("cbr.mp3"), 20.0, {"-b", "128"})),
        Native(test::MakeMp3(dir.path(), QStringLiteral("vbr.mp3"), 20.0, {"-V", "2"}))};
    // Bytes after the last page: libsndfile finds no frame count.
    for (const char* name : {"junk.ogg", "junk.opus"}) {
        const QString path = test::MakeEncoded(dir.path(), QString::fromLatin1(name), 20.0);
        QByteArray bytes = test::ReadBytes(QFile::encodeName(path));
        ASSERT_FALSE(bytes.isEmpty()) << name;
        bytes += QByteArray(300000, '\0');
        ASSERT_TRUE(test::WriteBytes(QFile::encodeName(path), bytes));
        files.push_back(Native(path));
    }
    const int before = Threads();
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        // Playback's open starts a scan (the probe sees it), which a cancel ends.
        {
            OpenedDecoder played = OpenDecoder(path, DeviceType::Plain);
            ASSERT_EQ(played.error, 0u);
            EXPECT_GT(Threads(), before);
            played.decoder->Cancel();
        }
        ASSERT_TRUE(WaitFor([&] { return Threads() <= before; }));

        ThreadPeak peak;
        const std::atomic<bool> cancel{false};
        const AnalysisResult<Analysis> a = AnalyseFile(path, cancel);
        ASSERT_TRUE(a);
        EXPECT_GT(a->facts.frames, 19 * a->facts.rate);
        EXPECT_EQ(peak.Stop(), before + 1); // the poller only
    }
}

} // namespace
} // namespace sonivane
