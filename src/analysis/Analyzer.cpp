#include "analysis/Analyzer.h"

#include "platform/media/Decoder.h"

#include <algorithm>
#include <fstream>
#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace sonivane {
namespace {

using Clock = std::chrono::steady_clock;

// Stat pass: entries published to the others in batches of this many.
constexpr std::size_t kStatBatch = 256;
// Threads left to a file system that does not answer: beyond this many, no fresh one
// takes over, and the analysis waits for one to come back.
constexpr int kMaxLeftBehind = 6;
// Stop waits this long for threads that are not held by a file system.
constexpr auto kStopWait = std::chrono::milliseconds(250);
// A file that changed while it was read is read again after the rest, and not sooner
// than this: a take still being recorded changes all the time.
constexpr auto kChangedRetry = std::chrono::seconds(2);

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

// The folder of a path: files that share it likely share a file system, and its hang.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Everything the threads use. The Analyzer and each thread hold it, so a thread that a
// file system holds past Stop still finds what it touches when it comes back.
struct Analyzer::Shared : std::enable_shared_from_this<Analyzer::Shared> {
    Shared(const std::string& cacheDir, ReadyCallback onReady, Options options)
        : options_(options), wanted_(WorkerCount(options.threads)),
          cache_(cacheDir.empty() ? std::string() : cacheDir + "/analysis", options.cacheBytes),
          onReady_(std::move(onReady)), marks_(cacheDir) {}

    enum class State : std::uint8_t { Pending, Working, Done, Failed, Changed };
    struct Entry {
        std::string path;
        State state = State::Pending;
        bool keyKnown = false;
        bool heard = false; // marked in this session or found in the marks
        FileKey key;        // its path left empty (the entry holds it)
        std::shared_ptr<const Analysis> analysis;
        std::list<std::size_t>::iterator lru; // valid while analysis is set
    };
    struct Worker {
        AnalysisCancel cancel;
        // Under mutex_:
        std::string path;     // the file it analyses, empty when none
        std::string place;    // the folder it reads in, while it reads
        bool reading = false; // in a job that touches the files (stat or read)
        bool stuck = false;   // left to its file system; not counted as working
        bool ended = false;
        pid_t tid = 0; // set as it starts
    };
    enum class Job { None, LoadMarks, StatPass, Analyse, WriteMarks, Quit };
    enum class Outcome { Done, Cancelled, Failed, Changed };

    // Starts the working threads and the watch (as many as can be started).
    void Start();
    bool SpawnLocked();
    void Run(Worker* self);
    void Watch();
    void Stop();
    // Under mutex_: the next thing for self to do; for Analyse, the entry's index.
    Job NextJobLocked(Worker* self, std::size_t* index);
    std::optional<std::size_t> NextPendingLocked();
    std::optional<std::size_t> FirstPendingLocked(std::size_t* from, std::size_t to);
    int WorkingLocked() const;
    void LeaveBehindLocked(Worker& w);
    void TakeBackLocked(Worker& w);
    void ReadMarks(); // under marksMutex_
    void WriteMarks();
    // Whether the file of key (its path set) was heard; takes marksMutex_, never over a read.
    bool Heard(const FileKey& key);
    void StatPass(Worker* self);
    void Analyse(Worker* self, std::size_t index);
    // Hands a worker's result to the entry of path, if it is still wanted, and tells
    // onReady; last: the work on it ends. False when the folder no longer wants it.
    bool Deliver(Worker* self, const std::string& path, std::optional<FileKey> key,
                 std::shared_ptr<const Analysis> result, Outcome outcome, bool last);
    void Tell(const std::string& path);
    // Under mutex_: the entry of path, if the folder has it.
    Entry* FindLocked(const std::string& path);
    void PublishLocked(Entry& entry, std::size_t index, std::shared_ptr<const Analysis> analysis);
    void DropLocked(Entry& entry);
    void OrderFromLocked(std::size_t start);
    void RequeueLocked(std::size_t index);

    const Options options_;
    const int wanted_;    // threads at work at most
    AnalysisCache cache_; // any thread

    std::mutex readyMutex_; // held while onReady_ runs, so that Stop can silence it
    ReadyCallback onReady_; // under readyMutex_; empty once stopped

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the workers
    std::condition_variable watch_; // the watch
    std::condition_variable ended_; // Stop: a thread has ended
    bool stopping_ = false;
    Clock::time_point heldUntil_;  // no new job before (HoldFor)
    std::uint64_t generation_ = 0; // one per SetFolder: a stat pass of an older one stops
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    bool marksLoaded_ = false, marksLoadClaimed_ = false;
    bool statPassClaimed_ = true; // no folder yet
    bool writingMarks_ = false;
    std::size_t start_ = 0;      // the order starts here, runs to the end, then from 0
    std::size_t forward_ = 0;    // from start_: no pending entry before it
    std::size_t wrapped_ = 0;    // from 0: no pending entry before it
    std::list<std::size_t> lru_; // entries with an analysis in memory, most recent first
    std::int64_t memoryUsed_ = 0;
    std::vector<FileKey> marksToWrite_;            // taken at MarkHeard, with the path heard
    std::vector<std::size_t> changed_;             // entries that changed while read
    Clock::time_point retryAt_;                    // when they are read again
    std::vector<std::shared_ptr<Worker>> workers_; // threads that have not ended
    std::unordered_map<std::string, int> hung_;    // folders with a stuck thread: how many
    int stuck_ = 0;
    bool watchEnded_ = true;

    std::mutex marksMutex_; // marks_ and marksRead_; taken without mutex_ held
    HeardMarks marks_;
    bool marksRead_ = false;
};

Analyzer::Analyzer(std::string cacheDir, ReadyCallback onReady)
    : Analyzer(std::move(cacheDir), std::move(onReady), Options{}) {}

Analyzer::Analyzer(std::string cacheDir, ReadyCallback onReady, Options options)
    : s_(std::make_shared<Shared>(cacheDir, std::move(onReady), options)) {
    s_->Start();
}

Analyzer::~Analyzer() {
    Stop();
}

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

void Analyzer::Stop() {
    s_->Stop();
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
        keys.swap(marksToWrite_);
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
    {
        std::lock_guard lock(marksMutex_);
        ReadMarks();
        for (const FileKey& key : keys)
            static_cast<void>(marks_.Add(key, std::nullopt));
    }
    // Not for those the watch already left to their file system.
    std::unique_lock lock(mutex_);
    ended_.wait_for(lock, kStopWait, [&] {
        return watchEnded_ && std::all_of(workers.begin(), workers.end(),
                                          [](const auto& w) { return w->ended || w->stuck; });
    });
}

void Analyzer::SetFolder(std::vector<std::string> paths, int selectedIndex) {
    Shared& s = *s_;
    {
        std::lock_guard lock(s.mutex_);
        if (s.stopping_)
            return;
        ++s.generation_;
        const std::string selected = selectedIndex >= 0 && std::size_t(selectedIndex) < paths.size()
                                         ? paths[std::size_t(selectedIndex)]
                                         : std::string();
        std::vector<Shared::Entry> old = std::move(s.entries_);
        std::unordered_map<std::string, std::size_t> oldIndex = std::move(s.index_);
        s.entries_.clear();
        s.entries_.reserve(paths.size());
        s.index_.clear();
        s.index_.reserve(paths.size());
        s.lru_.clear();
        s.memoryUsed_ = 0;
        s.changed_.clear();
        for (std::string& p : paths) {
            if (s.index_.count(p))
                continue; // a list names a file once; be safe all the same
            s.index_.emplace(p, s.entries_.size());
            Shared::Entry e;
            e.path = std::move(p);
            s.entries_.push_back(std::move(e));
        }
        // What is known of files that stay (the same folder listed again after a rename
        // or a move) is kept.
        for (std::size_t i = 0; i < s.entries_.size(); ++i) {
            Shared::Entry& e = s.entries_[i];
            const auto it = oldIndex.find(e.path);
            if (it == oldIndex.end())
                continue;
            Shared::Entry& o = old[it->second];
            e.keyKnown = o.keyKnown;
            e.key = o.key;
            e.heard = o.heard;
            // A file that failed is tried again: it may have been written since. The stat
            // pass drops a result whose file changed.
            if (o.analysis) {
                // A long file's overview whose loudness is still being measured stays
                // in the work (below).
                e.state = o.state == Shared::State::Working ? Shared::State::Pending
                                                            : Shared::State::Done;
                s.PublishLocked(e, i, std::move(o.analysis));
            }
        }
        // Work on a file that stays goes on; the rest stops at once.
        for (auto& w : s.workers_) {
            if (w->path.empty())
                continue;
            if (Shared::Entry* e = s.FindLocked(w->path); e && e->state == Shared::State::Pending)
                e->state = Shared::State::Working;
            else
                w->cancel.Cancel();
        }
        const auto first = s.index_.find(selected);
        s.OrderFromLocked(first == s.index_.end() ? 0 : first->second);
        s.statPassClaimed_ = false;
    }
    s.wake_.notify_all();
}

void Analyzer::Prefer(const std::string& path) {
    Shared& s = *s_;
    {
        std::lock_guard lock(s.mutex_);
        if (s.stopping_ || path.empty())
            return;
        auto it = s.index_.find(path);
        if (it == s.index_.end()) {
            it = s.index_.emplace(path, s.entries_.size()).first;
            Shared::Entry e;
            e.path = path;
            s.entries_.push_back(std::move(e));
        }
        Shared::Entry& e = s.entries_[it->second];
        if (e.state == Shared::State::Done && !e.analysis)
            e.state = Shared::State::Pending;
        s.OrderFromLocked(it->second);
    }
    s.wake_.notify_all();
}

void Analyzer::HoldFor(std::chrono::milliseconds d) {
    Shared& s = *s_;
    const auto until = Clock::now() + d;
    const std::lock_guard lock(s.mutex_);
    s.heldUntil_ = std::max(s.heldUntil_, until);
    for (const auto& w : s.workers_)
        w->cancel.HoldUntil(until);
}

std::shared_ptr<const Analysis> Analyzer::Find(const std::string& path, FileKey* madeOf) {
    Shared& s = *s_;
    bool wake = false;
    std::shared_ptr<const Analysis> found;
    {
        std::lock_guard lock(s.mutex_);
        const auto it = s.index_.find(path);
        if (it == s.index_.end())
            return nullptr;
        Shared::Entry& e = s.entries_[it->second];
        if (e.analysis) {
            s.lru_.splice(s.lru_.begin(), s.lru_, e.lru);
            found = e.analysis;
            // A key that no longer matches the file drops the analysis, so the two agree.
            if (madeOf && e.keyKnown) {
                *madeOf = e.key;
                madeOf->path = path;
            } else if (madeOf) {
                found = nullptr;
            }
        } else if (e.state == Shared::State::Done && !s.stopping_) {
            // Gone from memory: read back from the disk cache, first in line.
            e.state = Shared::State::Pending;
            s.OrderFromLocked(it->second);
            wake = true;
        }
    }
    if (wake)
        s.wake_.notify_all();
    return found;
}

void Analyzer::MarkHeard(const std::string& path) {
    if (path.empty())
        return;
    Shared& s = *s_;
    // Stat now, not on a worker later: the user moves a file right after it starts.
    std::optional<FileKey> key = StatFileKey(path);
    {
        std::lock_guard lock(s.mutex_);
        if (s.stopping_)
            return;
        Shared::Entry* e = s.FindLocked(path);
        if (e)
            e->heard = true;
        if (!key && e && e->keyKnown)
            key = e->key; // already gone: the key the folder's stat found
        if (!key)
            return;
        key->path = path; // where the marks read the contents' check, if still there
        s.marksToWrite_.push_back(std::move(*key));
    }
    s.wake_.notify_all();
}

bool Analyzer::WasHeard(const std::string& path) const {
    const Shared& s = *s_;
    std::lock_guard lock(s.mutex_);
    const auto it = s.index_.find(path);
    return it != s.index_.end() && s.entries_[it->second].heard;
}

bool Analyzer::HasFailed(const std::string& path) const {
    const Shared& s = *s_;
    std::lock_guard lock(s.mutex_);
    const auto it = s.index_.find(path);
    return it != s.index_.end() && s.entries_[it->second].state == Shared::State::Failed;
}

Analyzer::Shared::Entry* Analyzer::Shared::FindLocked(const std::string& path) {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void Analyzer::Shared::OrderFromLocked(std::size_t start) {
    start_ = std::min(start, entries_.size());
    forward_ = start_;
    wrapped_ = 0;
}

void Analyzer::Shared::RequeueLocked(std::size_t index) {
    entries_[index].state = State::Pending;
    if (index >= start_)
        forward_ = std::min(forward_, index);
    else
        wrapped_ = std::min(wrapped_, index);
}

// The first pending entry from *from up to `to`, *from moved past the entries that are not
// pending. One in a folder with a stuck thread waits (it would most likely hold another).
std::optional<std::size_t> Analyzer::Shared::FirstPendingLocked(std::size_t* from, std::size_t to) {
    while (*from < to && entries_[*from].state != State::Pending)
        ++*from;
    for (std::size_t i = *from; i < to; ++i) {
        if (entries_[i].state != State::Pending)
            continue;
        if (hung_.empty() || !hung_.count(FolderOf(entries_[i].path)))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Analyzer::Shared::NextPendingLocked() {
    for (int round = 0; round < 2; ++round) {
        if (const auto next = FirstPendingLocked(&forward_, entries_.size()))
            return next;
        if (const auto next = FirstPendingLocked(&wrapped_, start_))
            return next;
        // The rest is done: now the files that changed while they were read.
        if (changed_.empty() || Clock::now() < retryAt_)
            break;
        for (const std::size_t i : changed_)
            if (entries_[i].state == State::Changed)
                RequeueLocked(i);
        changed_.clear();
    }
    return std::nullopt;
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
    if (!marksLoadClaimed_) {
        marksLoadClaimed_ = true;
        return Job::LoadMarks;
    }
    if (!marksToWrite_.empty() && !writingMarks_ && marksLoaded_) {
        writingMarks_ = true;
        return Job::WriteMarks;
    }
    if (marksLoaded_ && !statPassClaimed_) {
        statPassClaimed_ = true;
        self->place =
            entries_.empty() ? std::string() : FolderOf(entries_[start_ % entries_.size()].path);
        return Job::StatPass;
    }
    if (const std::optional<std::size_t> next = NextPendingLocked()) {
        Entry& e = entries_[*next];
        e.state = State::Working;
        self->path = e.path;
        self->place = FolderOf(e.path);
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
        while (!stopping_ && Clock::now() < heldUntil_)
            wake_.wait_until(lock, heldUntil_);
        std::size_t index = 0;
        const Job job = NextJobLocked(self, &index);
        if (job == Job::Quit)
            break;
        if (job == Job::None) {
            if (changed_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, retryAt_);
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
        case Job::LoadMarks: {
            std::lock_guard marks(marksMutex_);
            ReadMarks();
            break;
        }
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
            marksLoaded_ = true;
            wake_.notify_all();
        } else if (job == Job::WriteMarks) {
            writingMarks_ = false;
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
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (const auto& w : workers_) {
            if (!w->reading || w->stuck)
                continue;
            Clock::time_point due = w->cancel.LastBeat() + options_.stuckAfter;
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

// Under marksMutex_.
void Analyzer::Shared::ReadMarks() {
    if (marksRead_)
        return;
    marks_.Load();
    marksRead_ = true;
}

void Analyzer::Shared::WriteMarks() {
    // The keys stay in line while their contents are read, so that a close meanwhile
    // still writes them; no lock is held over a read.
    std::vector<FileKey> keys;
    {
        std::lock_guard lock(mutex_);
        keys = marksToWrite_;
    }
    std::vector<std::optional<std::uint64_t>> checks;
    checks.reserve(keys.size());
    for (const FileKey& key : keys)
        checks.push_back(HeardMarks::ContentsCheck(key));
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // the close wrote them
        marksToWrite_.erase(marksToWrite_.begin(),
                            marksToWrite_.begin() +
                                std::ptrdiff_t(std::min(keys.size(), marksToWrite_.size())));
    }
    std::lock_guard lock(marksMutex_);
    for (std::size_t i = 0; i < keys.size(); ++i)
        static_cast<void>(marks_.Add(keys[i], checks[i])); // kept for the session if not written
}

bool Analyzer::Shared::Heard(const FileKey& key) {
    bool needsCheck = false;
    {
        std::lock_guard lock(marksMutex_);
        if (marks_.Contains(key, std::nullopt))
            return true;
        needsCheck = marks_.NeedsCheck(key);
    }
    if (!needsCheck)
        return false;
    // A ctime that moved (a rename, or an edit with its time set back): the contents
    // tell, read with no lock held.
    const std::optional<std::uint64_t> check = HeardMarks::ContentsCheck(key);
    std::lock_guard lock(marksMutex_);
    return marks_.Contains(key, check);
}

void Analyzer::Shared::StatPass(Worker* self) {
    // Every file's key, in the order of analysis, so that the heard marks of a whole
    // folder show long before its analysis is done; a file kept from the last listing
    // whose key changed (edited, replaced) loses its result and is analysed again.
    std::uint64_t generation = 0;
    std::vector<std::pair<std::size_t, std::string>> todo;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        todo.reserve(entries_.size());
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            const std::size_t i = (start_ + k) % entries_.size();
            todo.emplace_back(i, entries_[i].path);
        }
    }
    for (std::size_t from = 0; from < todo.size(); from += kStatBatch) {
        const std::size_t to = std::min(todo.size(), from + kStatBatch);
        std::vector<std::optional<FileKey>> keys;
        std::vector<bool> heard;
        for (std::size_t k = from; k < to; ++k) {
            keys.push_back(StatFileKey(todo[k].second));
            self->cancel.Beat();
            bool h = false;
            if (keys.back()) {
                h = Heard(*keys.back());
                keys.back()->path.clear();
            }
            heard.push_back(h);
        }
        std::vector<std::string> changed;
        bool requeued = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || generation != generation_)
                return;
            for (std::size_t k = from; k < to; ++k) {
                const std::size_t i = todo[k].first;
                Entry& e = entries_[i];
                const std::optional<FileKey>& key = keys[k - from];
                if (!key)
                    continue;
                if (e.keyKnown && !e.key.SameFile(*key)) {
                    // Changed since it was analysed: a new file, not yet heard.
                    e.heard = false;
                    if (e.state == State::Done || e.state == State::Failed) {
                        if (e.analysis)
                            DropLocked(e);
                        RequeueLocked(i);
                        requeued = true;
                    }
                    changed.push_back(e.path);
                }
                e.key = *key;
                e.keyKnown = true;
                if (heard[k - from] && !e.heard) {
                    e.heard = true;
                    if (changed.empty() || changed.back() != e.path)
                        changed.push_back(e.path);
                }
            }
        }
        if (requeued)
            wake_.notify_all();
        for (const std::string& p : changed)
            Tell(p);
    }
}

void Analyzer::Shared::Analyse(Worker* self, std::size_t index) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        path = entries_[index].path;
    }
    std::optional<FileKey> key = StatFileKey(path);
    if (!key) {
        Deliver(self, path, std::nullopt, nullptr, Outcome::Failed, true);
        return;
    }
    if (std::optional<Analysis> cached = cache_.Load(*key)) {
        Deliver(self, path, key, std::make_shared<const Analysis>(std::move(*cached)),
                Outcome::Done, true);
        return;
    }
    // The result belongs to the file as read (the descriptor's identity), which may be
    // another than the one stat found a moment ago.
    FileKey read;
    AnalysisResult<Analysis> fresh =
        AnalyseFile(path, self->cancel, AnalysisPass::OverviewFirst, &read);
    if (!fresh) {
        const AnalysisError kind = fresh.kind();
        Deliver(self, path, key, nullptr,
                kind == AnalysisError::Cancelled ? Outcome::Cancelled
                : kind == AnalysisError::Changed ? Outcome::Changed
                                                 : Outcome::Failed,
                true);
        return;
    }
    key = read;
    if (!fresh->loudness.measured) {
        // A long file: its overview now, its loudness from a second pass of the same file.
        auto first = std::make_shared<const Analysis>(fresh.value());
        if (!Deliver(self, path, key, std::move(first), Outcome::Done, false))
            return;
        AnalysisResult<LoudnessFigures> loudness = MeasureLoudness(path, self->cancel, &read);
        if (!loudness) {
            Deliver(self, path, key, nullptr,
                    loudness.kind() == AnalysisError::Changed ? Outcome::Changed : Outcome::Done,
                    true);
            return;
        }
        fresh->loudness = loudness.value();
    }
    static_cast<void>(cache_.Store(*key, fresh.value()));
    Deliver(self, path, key, std::make_shared<const Analysis>(std::move(fresh.value())),
            Outcome::Done, true);
}

bool Analyzer::Shared::Deliver(Worker* self, const std::string& path, std::optional<FileKey> key,
                               std::shared_ptr<const Analysis> result, Outcome outcome, bool last) {
    bool heard = false;
    if (key) {
        heard = Heard(*key);
        key->path.clear();
    }
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        if (last)
            self->path.clear();
        const auto it = index_.find(path);
        if (it == index_.end())
            return false; // the folder changed
        Entry& e = entries_[it->second];
        if (e.state != State::Working)
            return false;
        if (outcome == Outcome::Changed) {
            // What was read belongs to no state of the file: nothing of it is kept, and
            // the file is read again after the rest.
            if (e.analysis) {
                DropLocked(e);
                ready = true;
            }
            e.keyKnown = false;
            e.state = State::Changed;
            changed_.push_back(it->second);
            retryAt_ = Clock::now() + kChangedRetry;
        } else {
            if (key) {
                e.key = *key;
                e.keyKnown = true;
            }
            ready = heard && !e.heard;
            e.heard = e.heard || heard;
        }
        switch (outcome) {
        case Outcome::Done:
            if (result) {
                PublishLocked(e, it->second, std::move(result));
                ready = true;
            }
            if (last)
                e.state = e.analysis ? State::Done : State::Failed;
            break;
        case Outcome::Cancelled:
            RequeueLocked(it->second);
            break;
        case Outcome::Failed:
            e.state = State::Failed;
            ready = true;
            break;
        case Outcome::Changed:
            break;
        }
    }
    if (outcome == Outcome::Changed)
        wake_.notify_all(); // an idle thread waits for the retry
    if (ready)
        Tell(path);
    return true;
}

void Analyzer::Shared::Tell(const std::string& path) {
    std::lock_guard lock(readyMutex_);
    if (onReady_)
        onReady_(path);
}

void Analyzer::Shared::PublishLocked(Entry& entry, std::size_t index,
                                     std::shared_ptr<const Analysis> analysis) {
    if (entry.analysis)
        DropLocked(entry);
    memoryUsed_ += std::int64_t(analysis->Bytes());
    entry.analysis = std::move(analysis);
    lru_.push_front(index);
    entry.lru = lru_.begin();
    // Beyond the budget the least used leave memory (the one just published stays).
    while (memoryUsed_ > options_.memoryBytes && lru_.size() > 1)
        DropLocked(entries_[lru_.back()]);
}

void Analyzer::Shared::DropLocked(Entry& entry) {
    memoryUsed_ -= std::int64_t(entry.analysis->Bytes());
    entry.analysis.reset();
    lru_.erase(entry.lru);
}

} // namespace sonivane
