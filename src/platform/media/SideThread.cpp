#include "platform/media/SideThread.h"

#include <system_error>

namespace sonivane {
namespace {

// How long the end waits for a job under way before leaving it behind.
constexpr auto kEndWait = std::chrono::milliseconds(200);

} // namespace

SideThread::SideThread() : s_(std::make_shared<Shared>()) {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0)
        CPU_ZERO(&allowed_); // then the scheduler alone places the thread
    try {
        thread_ = std::thread([s = s_] { Run(*s); });
    } catch (const std::system_error&) {
        // Start says no, and callers do the work themselves.
    }
}

SideThread::~SideThread() {
    if (!thread_.joinable())
        return;
    bool ended = false;
    {
        std::unique_lock lock(s_->mutex);
        s_->quit = true;
        s_->wake.notify_one();
        ended = s_->done.wait_for(lock, kEndWait, [this] { return !s_->running; });
    }
    if (ended)
        thread_.join();
    else
        thread_.detach(); // held by its job; it holds what it uses
}

bool SideThread::Start(std::function<void()> job) {
    if (!thread_.joinable() || !job)
        return false;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->running)
            return false;
        s_->running = true;
        s_->job = std::move(job);
    }
    KeepOffCallersProcessor();
    s_->wake.notify_one();
    return true;
}

void SideThread::Wait() {
    std::unique_lock lock(s_->mutex);
    s_->done.wait(lock, [this] { return !s_->running; });
}

bool SideThread::WaitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(s_->mutex);
    return s_->done.wait_until(lock, until, [this] { return !s_->running; });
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

void SideThread::Run(Shared& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.quit || s.job; });
        if (s.job) { // a job handed over before the end still runs: its owner waits for it
            std::function<void()> job = std::move(s.job);
            s.job = nullptr;
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job reports what it did in its own state; one that threw did nothing.
            }
            lock.lock();
            s.running = false;
            s.done.notify_all();
            continue;
        }
        return;
    }
}

} // namespace sonivane
