#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sched.h>
#include <thread>

namespace sonivane {

// A thread kept waiting for one short job at a time, for work that must run beside the
// caller's at once, such as half of what a click waits for. A thread started for such a
// job can wait for the scheduler's next tick (4 ms on the machines we measure on) before
// it runs on another processor; a waiting thread that is woken runs within microseconds.
// Idle, it sleeps on a condition variable and costs no wake-ups.
//
// One owning thread calls Start and the waits; the job runs on the side thread. A job
// that is not waited for runs to its end all the same, so it must own what it uses.
class SideThread {
public:
    SideThread();  // without a thread (none could be started), Start always says no
    ~SideThread(); // waits for a job under way, then ends the thread
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    // Hands the job to the thread; false, and the job not run, when there is no thread
    // or the last job has not ended.
    bool Start(std::function<void()> job);
    // Returns once the job last started has ended (at once when there is none).
    void Wait();
    // The same, but gives up at `until`: false when the job still runs then.
    bool WaitUntil(std::chrono::steady_clock::time_point until);

private:
    void Run();
    void KeepOffCallersProcessor();

    std::mutex mutex_;
    std::condition_variable wake_; // a job, or the end
    std::condition_variable done_; // the job has ended
    std::function<void()> job_;    // under mutex_; empty when none waits
    bool running_ = false;         // under mutex_: a job was started and has not ended
    bool quit_ = false;            // under mutex_
    std::thread thread_;
    cpu_set_t allowed_; // the processors this process may use
    int keptOff_ = -1;  // the processor the side thread was last kept off
};

} // namespace sonivane
