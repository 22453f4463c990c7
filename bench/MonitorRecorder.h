#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace sonivane::bench {

// Records the null sink's monitor with parec and finds the first loud sample after Arm.
// The pipe is read continuously on a thread; each block is stamped when it arrives, and a
// loud sample's time is its block's arrival less the frames that follow it in the block.
class MonitorRecorder {
public:
    using Clock = std::chrono::steady_clock;

    explicit MonitorRecorder(int latencyMs = 5) : latencyMs_(latencyMs) {}
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool Start();
    // Waits until nothing loud has arrived for `quiet`; false after `timeout`.
    bool WaitForSilence(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
    void Arm();
    struct Sound {
        Clock::time_point sample; // the first loud sample, by the block's arrival
        Clock::time_point block;  // arrival of the block that holds it
    };
    // The first loud sample after Arm, or nothing after `timeout`.
    std::optional<Sound> Loud(std::chrono::milliseconds timeout);

    static constexpr int kRate = 44100;
    static constexpr int kThreshold = 1000;

private:
    void Read();

    int latencyMs_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<bool> armed_{false};
    std::atomic<Clock::rep> loudAt_{0};
    std::atomic<Clock::rep> loudBlock_{0};
    std::atomic<Clock::rep> lastLoud_{0};
    std::atomic<Clock::rep> lastBlock_{0};
};

} // namespace sonivane::bench
