#include "analysis/Analyzer.h"

#include "platform/media/Decoder.h"

#include <algorithm>
#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sonivane {
namespace {

// Stat pass: entries published to the others in batches of this many.
constexpr std::size_t kStatBatch = 256;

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

} // namespace

Analyzer::Analyzer(std::string cacheDir, ReadyCallback onReady)
    : Analyzer(std::move(cacheDir), std::move(onReady), Options{}) {}

Analyzer::Analyzer(std::string cacheDir, ReadyCallback onReady, Options options)
    : onReady_(std::move(onReady)), options_(options),
      cache_(cacheDir.empty() ? std::string() : cacheDir + "/analysis", options.cacheBytes),
      marks_(cacheDir) {
    const int n = WorkerCount(options.threads);
    for (int i = 0; i < n; ++i)
        workers_.push_back(std::make_unique<Worker>());
    for (auto& w : workers_)
        w->thread = std::thread([this, self = w.get()] { Run(self); });
}

Analyzer::~Analyzer() {
    Stop();
}

void Analyzer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && workers_.empty())
            return;
        stopping_ = true;
        for (auto& w : workers_)
            w->cancel.Cancel();
    }
    wake_.notify_all();
    for (auto& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
    std::lock_guard lock(mutex_);
    workers_.clear();
}

void Analyzer::SetFolder(std::vector<std::string> paths, int selectedIndex) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        ++generation_;
        const std::string selected = selectedIndex >= 0 && std::size_t(selectedIndex) < paths.size()
                                         ? paths[std::size_t(selectedIndex)]
                                         : std::string();
        std::vector<Entry> old = std::move(entries_);
        std::unordered_map<std::string, std::size_t> oldIndex = std::move(index_);
        entries_.clear();
        entries_.reserve(paths.size());
        index_.clear();
        index_.reserve(paths.size());
        lru_.clear();
        memoryUsed_ = 0;
        for (std::string& p : paths) {
            if (index_.count(p))
                continue; // a list names a file once; be safe all the same
            index_.emplace(p, entries_.size());
            Entry e;
            e.path = std::move(p);
            entries_.push_back(std::move(e));
        }
        // What is known of files that stay (the same folder listed again after a rename
        // or a move) is kept.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& e = entries_[i];
            const auto it = oldIndex.find(e.path);
            if (it == oldIndex.end())
                continue;
            Entry& o = old[it->second];
            e.keyKnown = o.keyKnown;
            e.key = o.key;
            e.heard = o.heard;
            // A file that failed is tried again: it may have been written since. The stat
            // pass drops a result whose file changed.
            if (o.analysis) {
                // A long file's overview whose loudness is still being measured stays
                // in the work (below).
                e.state = o.state == State::Working ? State::Pending : State::Done;
                PublishLocked(e, i, std::move(o.analysis));
            }
        }
        // Work on a file that stays goes on; the rest stops at once.
        for (auto& w : workers_) {
            if (w->path.empty())
                continue;
            if (Entry* e = FindLocked(w->path); e && e->state == State::Pending)
                e->state = State::Working;
            else
                w->cancel.Cancel();
        }
        const auto first = index_.find(selected);
        OrderFromLocked(first == index_.end() ? 0 : first->second);
        statPassClaimed_ = false;
    }
    wake_.notify_all();
}

void Analyzer::Prefer(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || path.empty())
            return;
        auto it = index_.find(path);
        if (it == index_.end()) {
            it = index_.emplace(path, entries_.size()).first;
            Entry e;
            e.path = path;
            entries_.push_back(std::move(e));
        }
        Entry& e = entries_[it->second];
        if (e.state == State::Done && !e.analysis)
            e.state = State::Pending;
        OrderFromLocked(it->second);
    }
    wake_.notify_all();
}

void Analyzer::HoldFor(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    const std::lock_guard lock(mutex_);
    heldUntil_ = std::max(heldUntil_, until);
    for (const auto& w : workers_)
        w->cancel.HoldUntil(until);
}

std::shared_ptr<const Analysis> Analyzer::Find(const std::string& path) {
    bool wake = false;
    std::shared_ptr<const Analysis> found;
    {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(path);
        if (it == index_.end())
            return nullptr;
        Entry& e = entries_[it->second];
        if (e.analysis) {
            lru_.splice(lru_.begin(), lru_, e.lru);
            found = e.analysis;
        } else if (e.state == State::Done && !stopping_) {
            // Gone from memory: read back from the disk cache, first in line.
            e.state = State::Pending;
            OrderFromLocked(it->second);
            wake = true;
        }
    }
    if (wake)
        wake_.notify_all();
    return found;
}

void Analyzer::MarkHeard(const std::string& path) {
    if (path.empty())
        return;
    // Stat now, not on a worker later: the user moves a file right after it starts.
    std::optional<FileKey> key = StatFileKey(path);
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        Entry* e = FindLocked(path);
        if (e)
            e->heard = true;
        if (!key && e && e->keyKnown)
            key = e->key; // already gone: the key the folder's stat found
        if (!key)
            return;
        key->path = path; // where the marks read the contents' check, if still there
        marksToWrite_.push_back(std::move(*key));
    }
    wake_.notify_all();
}

bool Analyzer::WasHeard(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(path);
    return it != index_.end() && entries_[it->second].heard;
}

bool Analyzer::HasFailed(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(path);
    return it != index_.end() && entries_[it->second].state == State::Failed;
}

Analyzer::Entry* Analyzer::FindLocked(const std::string& path) {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void Analyzer::OrderFromLocked(std::size_t start) {
    start_ = std::min(start, entries_.size());
    forward_ = start_;
    wrapped_ = 0;
}

void Analyzer::RequeueLocked(std::size_t index) {
    entries_[index].state = State::Pending;
    if (index >= start_)
        forward_ = std::min(forward_, index);
    else
        wrapped_ = std::min(wrapped_, index);
}

std::optional<std::size_t> Analyzer::NextPendingLocked() {
    while (forward_ < entries_.size() && entries_[forward_].state != State::Pending)
        ++forward_;
    if (forward_ < entries_.size())
        return forward_;
    while (wrapped_ < start_ && entries_[wrapped_].state != State::Pending)
        ++wrapped_;
    if (wrapped_ < start_)
        return wrapped_;
    return std::nullopt;
}

Analyzer::Job Analyzer::NextJobLocked(Worker* self, std::size_t* index) {
    // The marks file is read before the first mark is added to it.
    if (!marksLoadClaimed_ && !stopping_) {
        marksLoadClaimed_ = true;
        return Job::LoadMarks;
    }
    if (!marksToWrite_.empty() && !writingMarks_ && (marksLoaded_ || !marksLoadClaimed_)) {
        writingMarks_ = true;
        return Job::WriteMarks;
    }
    if (stopping_)
        return writingMarks_ || (marksLoadClaimed_ && !marksLoaded_) ? Job::None : Job::Quit;
    if (marksLoaded_ && !statPassClaimed_) {
        statPassClaimed_ = true;
        return Job::StatPass;
    }
    if (const std::optional<std::size_t> next = NextPendingLocked()) {
        Entry& e = entries_[*next];
        e.state = State::Working;
        self->path = e.path;
        self->cancel.Reset();
        *index = *next;
        return Job::Analyse;
    }
    return Job::None;
}

void Analyzer::Run(Worker* self) {
    LowerThisThreadForScan();
    LowerThisThreadsReads();
    std::unique_lock lock(mutex_);
    for (;;) {
        // No new work, not even a file's open or a stat, while a click's sound starts.
        while (!stopping_ && std::chrono::steady_clock::now() < heldUntil_)
            wake_.wait_until(lock, heldUntil_);
        std::size_t index = 0;
        const Job job = NextJobLocked(self, &index);
        if (job == Job::Quit)
            return;
        if (job == Job::None) {
            wake_.wait(lock);
            continue;
        }
        lock.unlock();
        switch (job) {
        case Job::LoadMarks:
            LoadMarks();
            break;
        case Job::StatPass:
            StatPass();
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
        if (job == Job::LoadMarks) {
            marksLoaded_ = true;
            wake_.notify_all();
        } else if (job == Job::WriteMarks) {
            writingMarks_ = false;
            wake_.notify_all();
        }
    }
}

void Analyzer::LoadMarks() {
    std::lock_guard lock(marksMutex_);
    marks_.Load();
}

void Analyzer::WriteMarks() {
    std::vector<FileKey> keys;
    {
        std::lock_guard lock(mutex_);
        keys.swap(marksToWrite_);
    }
    std::lock_guard lock(marksMutex_);
    for (const FileKey& key : keys)
        static_cast<void>(marks_.Add(key)); // kept for the session when it cannot be written
}

void Analyzer::StatPass() {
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
            bool h = false;
            if (keys.back()) {
                {
                    std::lock_guard lock(marksMutex_);
                    h = marks_.Contains(*keys.back()); // may read the file's contents
                }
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
        if (onReady_)
            for (const std::string& p : changed)
                onReady_(p);
    }
}

void Analyzer::Analyse(Worker* self, std::size_t index) {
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
    AnalysisResult<Analysis> fresh = AnalyseFile(path, self->cancel, AnalysisPass::OverviewFirst);
    if (!fresh) {
        Deliver(self, path, key, nullptr,
                fresh.kind() == AnalysisError::Cancelled ? Outcome::Cancelled : Outcome::Failed,
                true);
        return;
    }
    if (!fresh->loudness.measured) {
        // A long file: its overview now, its loudness from a second pass.
        auto first = std::make_shared<const Analysis>(fresh.value());
        if (!Deliver(self, path, key, std::move(first), Outcome::Done, false))
            return;
        AnalysisResult<LoudnessFigures> loudness = MeasureLoudness(path, self->cancel);
        if (!loudness) {
            Deliver(self, path, key, nullptr, Outcome::Done, true);
            return;
        }
        fresh->loudness = loudness.value();
    }
    // A file that changed while it was read (still being written) is not cached under
    // the key it had before.
    const std::optional<FileKey> after = StatFileKey(path);
    if (after && *after == *key)
        static_cast<void>(cache_.Store(*key, fresh.value()));
    Deliver(self, path, key, std::make_shared<const Analysis>(std::move(fresh.value())),
            Outcome::Done, true);
}

bool Analyzer::Deliver(Worker* self, const std::string& path, std::optional<FileKey> key,
                       std::shared_ptr<const Analysis> result, Outcome outcome, bool last) {
    bool heard = false;
    if (key) {
        {
            std::lock_guard lock(marksMutex_);
            heard = marks_.Contains(*key); // may read the file's contents
        }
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
        if (key) {
            e.key = *key;
            e.keyKnown = true;
        }
        ready = heard && !e.heard;
        e.heard = e.heard || heard;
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
        }
    }
    if (ready && onReady_)
        onReady_(path);
    return true;
}

void Analyzer::PublishLocked(Entry& entry, std::size_t index,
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

void Analyzer::DropLocked(Entry& entry) {
    memoryUsed_ -= std::int64_t(entry.analysis->Bytes());
    entry.analysis.reset();
    lru_.erase(entry.lru);
}

} // namespace sonivane
