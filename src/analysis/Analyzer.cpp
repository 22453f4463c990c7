#include "analysis/Analyzer.h"

#include "analysis/AnalyzerShared.h"

#include <algorithm>
#include <utility>

// The Analyzer's calls from the window's thread. Each takes the shared mutex for a moment
// and never waits for an analysis; the threads' side is in AnalyzerWorkers.cpp and
// AnalyzerJobs.cpp.

namespace sonivane {

Analyzer::Analyzer(std::string cacheDir, std::string stateDir, ReadyCallback onReady)
    : Analyzer(std::move(cacheDir), std::move(stateDir), std::move(onReady), Options{}) {}

Analyzer::Analyzer(std::string cacheDir, std::string stateDir, ReadyCallback onReady,
                   Options options)
    : s_(std::make_shared<Shared>(cacheDir, stateDir, std::move(onReady), options)) {
    s_->Start();
}

Analyzer::~Analyzer() {
    Stop();
}

void Analyzer::Stop() {
    s_->Stop();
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
        VisitOrder old = std::exchange(s.order_, VisitOrder(std::move(paths)));
        VisitOrder& order = s.order_;
        s.store_.Clear();
        // What is known of files that stay (the same folder listed again after a rename
        // or a move) is kept.
        for (std::size_t i = 0; i < order.Size(); ++i) {
            FolderEntry& e = order[i];
            FolderEntry* o = old.Find(e.path);
            if (!o)
                continue;
            e.keyKnown = o->keyKnown;
            e.key = o->key;
            e.heard = o->heard;
            // A file that failed is tried again: it may have been written since. The stat
            // pass drops a result whose file changed.
            if (o->analysis) {
                // A long file's overview whose loudness is still being measured stays
                // in the work (below).
                e.state = o->state == EntryState::Working ? EntryState::Pending : EntryState::Done;
                s.store_.Publish(order, i, std::move(o->analysis));
            }
        }
        // Work on a file that stays goes on; the rest stops at once.
        for (auto& w : s.workers_) {
            if (w->path.empty())
                continue;
            if (FolderEntry* e = order.Find(w->path); e && e->state == EntryState::Pending)
                e->state = EntryState::Working;
            else
                w->cancel.Cancel();
        }
        order.StartAt(order.IndexOf(selected).value_or(0));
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
        const std::size_t i = s.order_.FindOrAdd(path);
        FolderEntry& e = s.order_[i];
        if (e.state == EntryState::Done && !e.analysis)
            e.state = EntryState::Pending;
        s.order_.StartAt(i);
    }
    s.wake_.notify_all();
}

void Analyzer::HoldFor(std::chrono::milliseconds d) {
    Shared& s = *s_;
    const auto until = AnalyzerClock::now() + d;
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
        const std::optional<std::size_t> i = s.order_.IndexOf(path);
        if (!i)
            return nullptr;
        FolderEntry& e = s.order_[*i];
        if (e.analysis) {
            s.store_.Touch(e);
            found = e.analysis;
            // A key that no longer matches the file drops the analysis, so the two agree.
            if (madeOf && e.keyKnown) {
                *madeOf = e.key;
                madeOf->path = path;
            } else if (madeOf) {
                found = nullptr;
            }
        } else if (e.state == EntryState::Done && !s.stopping_) {
            // Gone from memory: read back from the disk cache, first in line.
            e.state = EntryState::Pending;
            s.order_.StartAt(*i);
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
        FolderEntry* e = s.order_.Find(path);
        if (e)
            e->heard = true;
        if (!key && e && e->keyKnown)
            key = e->key; // already gone: the key the folder's stat found
        if (!key)
            return;
        key->path = path; // where the marks read the contents' check, if still there
        s.marks_.queued.push_back(std::move(*key));
    }
    s.wake_.notify_all();
}

bool Analyzer::WasHeard(const std::string& path) const {
    const Shared& s = *s_;
    std::lock_guard lock(s.mutex_);
    const FolderEntry* e = s.order_.Find(path);
    return e && e->heard;
}

bool Analyzer::HasFailed(const std::string& path) const {
    const Shared& s = *s_;
    std::lock_guard lock(s.mutex_);
    const FolderEntry* e = s.order_.Find(path);
    return e && e->state == EntryState::Failed;
}

} // namespace sonivane
