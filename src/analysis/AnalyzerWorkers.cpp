// The Analyzer's threads: the working threads, the choice of their next job, the watch
// that leaves a thread held by its file system behind, and Stop.
#include "analysis/AnalyzerShared.h"

#include "platform/media/Decoder.h"

#include <algorithm>
#include <fstream>
#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace sonivane {
namespace {

// Threads left to a file system that does not answer: beyond this many, no fresh one
// takes over, and the analysis waits for one to come back.
constexpr int kMaxLeftBehind = 6;
// Stop waits this long for threads that are not held by a file system.
constexpr auto kStopWait = std::chrono::milliseconds(250);

// Reads of the analysis come after the playback's on a busy disk: the lowest level of the
// best-effort class (the idle class could starve it while files are copied). Where the
// scheduler ignores it, or the call fails, reads keep the normal level.
void LowerThisThreadsReads() {
    const long rc = ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, ::gettid(),
                              IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_BE_NR - 1));
    static_cast<void>(rc);
}

int WorkerCount(int asked) {
    if (asked > 0)
        return asked;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 2u));
}

// Whether a thread of this process is running or waits for a processor: one that shows no
// progress for that reason (starved by busier work) is not held by a file system.
bool Runnable(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // "tid (name) S ...": the name may hold anything, so the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
}

} // namespace

Analyzer::Shared::Shared(const std::string& cacheDir, const std::string& stateDir,
                         ReadyCallback onReady, Options options)
    : options_(options), wanted_(WorkerCount(options.threads)),
      cache_(cacheDir.empty() ? std::string() : cacheDir + "/analysis", options.cacheBytes),
      marks_(stateDir, cacheDir), onReady_(std::move(onReady)), store_(options.memoryBytes) {}

void Analyzer::Shared::Start() {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < wanted_; ++i)
        SpawnLocked();
    try {
        std::thread([s = shared_from_this()] { s->Watch(); }).detach();
        watchEnded_ = false;
    } catch (const std::system_error&) {
        // Without the watch a thread held by a file system is not replaced.
    }
}

bool Analyzer::Shared::SpawnLocked() {
    auto w = std::make_shared<Worker>();
    try {
        std::thread([s = shared_from_this(), w] { s->Run(w.get()); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    workers_.push_back(std::move(w));
    return true;
}

void Analyzer::Shared::Stop() {
    std::vector<std::shared_ptr<Worker>> workers;
    std::vector<FileKey> keys;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
        for (auto& w : workers_)
            w->cancel.Cancel();
        workers = workers_;
        keys.swap(marks_.queued);
    }
    wake_.notify_all();
    watch_.notify_all();
    {
        // A thread that comes back later finds no one to tell.
        std::lock_guard lock(readyMutex_);
        onReady_ = nullptr;
    }
    // The marks are written here, not by a thread that may be held, and without their
    // contents' check: a file heard last may be on the share that stopped answering.
    marks_.WriteUnread(keys);
    // Not for those the watch already left to their file system.
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kStopWait, [&] {
        return watchEnded_ && std::all_of(workers.begin(), workers.end(),
                                          [](const auto& w) { return w->ended || w->stuck; });
    });
}

int Analyzer::Shared::WorkingLocked() const {
    return int(std::count_if(workers_.begin(), workers_.end(),
                             [](const auto& w) { return !w->stuck && !w->ended; }));
}

Analyzer::Shared::Job Analyzer::Shared::NextJobLocked(Worker* self, std::size_t* index) {
    // Stop writes the marks itself.
    if (stopping_)
        return Job::Quit;
    // A thread that came back from its file system when a fresh one had taken its place.
    if (WorkingLocked() > wanted_)
        return Job::Quit;
    // The marks file is read before the first mark is added to it.
    if (!marks_.loadClaimed) {
        marks_.loadClaimed = true;
        return Job::LoadMarks;
    }
    if (!marks_.queued.empty() && !marks_.writing && marks_.loaded) {
        marks_.writing = true;
        return Job::WriteMarks;
    }
    if (marks_.loaded && !statPassClaimed_) {
        statPassClaimed_ = true;
        self->place = order_.Size() == 0
                          ? std::string()
                          : VisitOrder::FolderOf(order_[order_.Start() % order_.Size()].path);
        return Job::StatPass;
    }
    if (const std::optional<std::size_t> next = order_.Next(hung_, AnalyzerClock::now())) {
        FolderEntry& e = order_[*next];
        e.state = EntryState::Working;
        self->path = e.path;
        self->place = VisitOrder::FolderOf(e.path);
        self->cancel.Reset();
        *index = *next;
        return Job::Analyse;
    }
    return Job::None;
}

void Analyzer::Shared::Run(Worker* self) {
    LowerThisThreadForScan();
    LowerThisThreadsReads();
    std::unique_lock lock(mutex_);
    self->tid = ::gettid();
    for (;;) {
        // No new work, not even a file's open or a stat, while a click's sound starts.
        while (!stopping_ && AnalyzerClock::now() < heldUntil_)
            wake_.wait_until(lock, heldUntil_);
        std::size_t index = 0;
        const Job job = NextJobLocked(self, &index);
        if (job == Job::Quit)
            break;
        if (job == Job::None) {
            if (!order_.HasChanged())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, order_.RetryAt());
            continue;
        }
        const bool reads = job == Job::StatPass || job == Job::Analyse;
        if (reads) {
            self->reading = true;
            self->cancel.Beat();
            watch_.notify_one();
        }
        lock.unlock();
        switch (job) {
        case Job::LoadMarks:
            marks_.Load();
            break;
        case Job::StatPass:
            StatPass(self);
            break;
        case Job::Analyse:
            Analyse(self, index);
            break;
        case Job::WriteMarks:
            WriteMarks();
            break;
        case Job::None:
        case Job::Quit:
            break;
        }
        lock.lock();
        if (reads) {
            self->reading = false;
            if (self->stuck)
                TakeBackLocked(*self);
            self->place.clear();
        }
        if (job == Job::LoadMarks) {
            marks_.loaded = true;
            wake_.notify_all();
        } else if (job == Job::WriteMarks) {
            marks_.writing = false;
            wake_.notify_all();
        }
    }
    self->ended = true;
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                  [self](const auto& w) { return w.get() == self; }),
                   workers_.end());
    ended_.notify_all();
}

// Looks at the working threads: one that has shown no progress for stuckAfter and is not
// waiting for a processor is left to its file system, and a fresh one takes its place, up
// to kMaxLeftBehind.
void Analyzer::Shared::Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const AnalyzerClock::time_point now = AnalyzerClock::now();
        std::optional<AnalyzerClock::time_point> next;
        for (const auto& w : workers_) {
            if (!w->reading || w->stuck)
                continue;
            AnalyzerClock::time_point due = w->cancel.LastBeat() + options_.stuckAfter;
            if (due <= now) {
                if (!Runnable(w->tid)) {
                    LeaveBehindLocked(*w);
                    continue;
                }
                due = now + options_.stuckAfter; // starved, not held: a look later
            }
            next = next ? std::min(*next, due) : due;
        }
        bool spawned = false;
        while (WorkingLocked() < wanted_ && stuck_ < kMaxLeftBehind && SpawnLocked())
            spawned = true;
        if (spawned)
            wake_.notify_all();
        if (next)
            watch_.wait_until(lock, *next);
        else
            watch_.wait(lock);
    }
    watchEnded_ = true;
    ended_.notify_all();
}

void Analyzer::Shared::LeaveBehindLocked(Worker& w) {
    w.stuck = true;
    ++stuck_;
    ++hung_[w.place];
}

void Analyzer::Shared::TakeBackLocked(Worker& w) {
    w.stuck = false;
    --stuck_;
    if (const auto it = hung_.find(w.place); it != hung_.end() && --it->second == 0) {
        hung_.erase(it);
        wake_.notify_all(); // the files of its folder may be read again
    }
}

} // namespace sonivane
