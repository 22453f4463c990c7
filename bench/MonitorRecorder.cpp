/*
 * Records the null sink's monitor through parec and dates loud samples. Start spawns parec on a
 * pipe, starts a reader thread and waits until the first block arrives. Read stamps each block on
 * arrival, keeps bytes of any partial frame for the next read, and publishes its findings through
 * atomics. Arm clears the stored time and sets the flag, and Loud polls until Read clears it.
 * WaitForSilence uses the last loud time and the last block time to tell a quiet stream from a
 * stalled one. The destructor must end parec before joining the reader, because the read blocks
 * until the pipe closes.
 */
#include "MonitorRecorder.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sonivane::bench {

using namespace std::chrono_literals;

MonitorRecorder::~MonitorRecorder() {
    // The reader ends when parec has gone and the pipe is closed.
    if (pid_ > 0) {
        int status = 0;
        // Waits for parec only when the signal was delivered.
        if (::kill(pid_, SIGTERM) == 0)
            (void)::waitpid(pid_, &status, 0);
    }
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

bool MonitorRecorder::Start() {
    int fds[2];
    // O_CLOEXEC keeps both ends out of parec on exec. The stdout duplicate made by dup2 does not
    // carry the flag, so it alone survives into the child.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (posix_spawn_file_actions_adddup2(&fa, fds[1], 1) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    const std::string latency = "--latency-msec=" + std::to_string(latencyMs_);
    const char* argv[] = {"parec",        latency.c_str(),  "--device=nullsink.monitor",
                          "--raw",        "--format=s16le", "--rate=44100",
                          "--channels=2", nullptr};
    const int rc = posix_spawnp(&pid_, "parec", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        // Resetting pid_ keeps the destructor from signalling a process that never started.
        pid_ = -1;
        ::close(fds[0]);
        return false;
    }
    fd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
    // The recorder is running once blocks arrive.
    const auto end = Clock::now() + 3s;
    // Waits up to 3 s for the first block. Success means parec is delivering data, not merely
    // running.
    while (lastBlock_.load() == 0 && Clock::now() < end)
        std::this_thread::sleep_for(1ms);
    return lastBlock_.load() != 0;
}

void MonitorRecorder::Read() {
    // Holds 4096 stereo frames of 16-bit samples, 16384 bytes. The read capacity below is
    // frames.size() * 2 bytes.
    std::vector<std::int16_t> frames(4096 * 2);
    std::size_t carry = 0; // bytes of an unfinished frame from the last read
    auto* bytes = reinterpret_cast<char*>(frames.data());
    const std::size_t frameBytes = 4;
    for (;;) {
        const ssize_t n = ::read(fd_, bytes + carry, frames.size() * 2 - carry);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const auto at = Clock::now();
        lastBlock_ = at.time_since_epoch().count();
        const std::size_t total = carry + std::size_t(n);
        // With a carry of 2 and 4098 bytes read, total is 4100, giving 1025 frames and a carry of
        // 0. With 4097 bytes read, total is 4099, giving 1024 frames and a carry of 3.
        const std::size_t count = total / frameBytes;
        std::ptrdiff_t firstLoud = -1, lastLoud = -1;
        for (std::size_t f = 0; f < count; ++f) {
            if (std::abs(int(frames[2 * f])) > kThreshold ||
                std::abs(int(frames[2 * f + 1])) > kThreshold) {
                if (firstLoud < 0)
                    firstLoud = std::ptrdiff_t(f);
                lastLoud = std::ptrdiff_t(f);
            }
        }
        // The block's last frame is dated at its arrival, and earlier frames are dated back by the
        // frames after them at kRate per second. In a 441-frame block, frame 0 is 440/44100, about
        // 9.98 ms, before at.
        const auto frameTime = [&](std::ptrdiff_t f) {
            const auto after =
                std::chrono::duration<double>(double(count - 1 - std::size_t(f)) / kRate);
            return (at - std::chrono::duration_cast<Clock::duration>(after))
                .time_since_epoch()
                .count();
        };
        if (lastLoud >= 0)
            lastLoud_ = frameTime(lastLoud);
        // Only the first loud frame after Arm is kept. Clearing armed_ last lets Loud read loudAt_
        // and loudBlock_ once it sees the flag false.
        if (firstLoud >= 0 && armed_.load()) {
            loudAt_ = frameTime(firstLoud);
            loudBlock_ = at.time_since_epoch().count();
            armed_ = false;
        }
        carry = total % frameBytes;
        // Moves the leftover bytes of an unfinished frame to the buffer's start, where the next
        // read appends to them.
        std::memmove(bytes, bytes + count * frameBytes, carry);
    }
}

bool MonitorRecorder::WaitForSilence(std::chrono::milliseconds quiet,
                                     std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        // A lastLoud_ that was never set holds 0, the clock's epoch, so a stream that was never
        // loud counts as quiet.
        const Clock::time_point last{Clock::duration(lastLoud_.load())};
        const Clock::time_point block{Clock::duration(lastBlock_.load())};
        // Blocks keep arriving, and the last loud one is old enough.
        if (Clock::now() - block < 100ms && Clock::now() - last >= quiet)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void MonitorRecorder::Arm() {
    // Zeroed before arming, so Loud never returns a time from an earlier round.
    loudAt_ = 0;
    armed_ = true;
}

std::optional<MonitorRecorder::Sound> MonitorRecorder::Loud(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (!armed_.load())
            return Sound{Clock::time_point{Clock::duration(loudAt_.load())},
                         Clock::time_point{Clock::duration(loudBlock_.load())}};
        std::this_thread::sleep_for(200us);
    }
    // Disarming on timeout stops a late loud block from being stored.
    armed_ = false;
    return std::nullopt;
}

} // namespace sonivane::bench
