#include "platform/media/SideThread.h"

#include <system_error>

namespace sonivane {

SideThread::SideThread() {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0)
        CPU_ZERO(&allowed_); // then the scheduler alone places the thread
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Start says no, and callers do the work themselves.
    }
}

SideThread::~SideThread() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool SideThread::Start(std::function<void()> job) {
    if (!thread_.joinable() || !job)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return false;
        running_ = true;
        job_ = std::move(job);
    }
    KeepOffCallersProcessor();
    wake_.notify_one();
    return true;
}

void SideThread::Wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !running_; });
}

bool SideThread::WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return done_.wait_until(lock, until, [this] { return !running_; });
}

// A woken thread is often put on the processor of the thread that woke it, to run once
// that one waits, or (in virtual machines) never on a processor that looks idle to the
// guest but may be taken by the host. Either way the job would not run beside the
// caller. So the side thread may use every processor but the caller's.
void SideThread::KeepOffCallersProcessor() {
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu == keptOff_ || !CPU_ISSET(cpu, &allowed_))
        return;
    cpu_set_t others = allowed_;
    CPU_CLR(cpu, &others);
    if (CPU_COUNT(&others) == 0)
        return; // one processor: nothing runs beside the caller anyway
    if (pthread_setaffinity_np(thread_.native_handle(), sizeof others, &others) == 0)
        keptOff_ = cpu;
}

void SideThread::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || job_; });
        if (job_) { // a job handed over before the end still runs: its owner waits for it
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports what it did in its own state; one that threw did nothing.
            }
            lock.lock();
            running_ = false;
            done_.notify_all();
            continue;
        }
        return;
    }
}

} // namespace sonivane
