#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
// that is not waited for runs to its end all the same, so it must own what it uses. The
// thread shares its own state with its owner for the same reason: the end waits only a
// moment for a job under way, and leaves one held longer (a read that a file system does
// not answer) to end by itself, and the thread after it.
class SideThread {
public:
    SideThread();  // without a thread (none could be started), Start always says no
    ~SideThread(); // waits a moment for a job under way (see above), then ends the thread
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
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake; // a job, or the end
        std::condition_variable done; // the job has ended
        std::function<void()> job;    // under mutex; empty when none waits
        bool running = false;         // under mutex: a job was started and has not ended
        bool quit = false;            // under mutex
    };
    static void Run(Shared& s);
    void KeepOffCallersProcessor();

    std::shared_ptr<Shared> s_;
    std::thread thread_;
    cpu_set_t allowed_; // the processors this process may use
    int keptOff_ = -1;  // the processor the side thread was last kept off
};

} // namespace sonivane
