// What an Analyzer thread does between two looks at its next job: the stat pass over the
// folder, the analysis of one file (from the disk cache or read), the hand-over of its
// result, and the writing of the heard marks given meanwhile. None holds the mutex over
// a read of the user's files.
#include "analysis/AnalyzerShared.h"

#include <algorithm>

namespace sonivane {
namespace {

// Stat pass: entries published to the others in batches of this many.
constexpr std::size_t kStatBatch = 256;
// A file that changed while it was read is read again after the rest, and not sooner
// than this: a take still being recorded changes all the time.
constexpr auto kChangedRetry = std::chrono::seconds(2);

} // namespace

void Analyzer::Shared::WriteMarks() {
    // The keys stay in line while their contents are read, so that a close meanwhile
    // still writes them; no lock is held over a read.
    std::vector<FileKey> keys;
    {
        std::lock_guard lock(mutex_);
        keys = marks_.queued;
    }
    std::vector<std::optional<std::uint64_t>> checks;
    checks.reserve(keys.size());
    for (const FileKey& key : keys)
        checks.push_back(HeardMarks::ContentsCheck(key));
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // the close wrote them
        std::vector<FileKey>& queued = marks_.queued;
        queued.erase(queued.begin(),
                     queued.begin() + std::ptrdiff_t(std::min(keys.size(), queued.size())));
    }
    marks_.Write(keys, checks);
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
        const std::size_t n = order_.Size();
        todo.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (order_.Start() + k) % n;
            todo.emplace_back(i, order_[i].path);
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
                h = marks_.Heard(*keys.back());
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
                FolderEntry& e = order_[i];
                const std::optional<FileKey>& key = keys[k - from];
                if (!key)
                    continue;
                if (e.keyKnown && !e.key.SameFile(*key)) {
                    // Changed since it was analysed: a new file, not yet heard.
                    e.heard = false;
                    if (e.state == EntryState::Done || e.state == EntryState::Failed) {
                        if (e.analysis)
                            store_.Drop(e);
                        order_.Requeue(i);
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
        path = order_[index].path;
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
        heard = marks_.Heard(*key);
        key->path.clear();
    }
    bool ready = false;
    {
        std::lock_guard lock(mutex_);
        if (last)
            self->path.clear();
        const std::optional<std::size_t> i = order_.IndexOf(path);
        if (!i)
            return false; // the folder changed
        FolderEntry& e = order_[*i];
        if (e.state != EntryState::Working)
            return false;
        if (outcome == Outcome::Changed) {
            // What was read belongs to no state of the file: nothing of it is kept, and
            // the file is read again after the rest.
            if (e.analysis) {
                store_.Drop(e);
                ready = true;
            }
            e.keyKnown = false;
            order_.MarkChanged(*i, AnalyzerClock::now() + kChangedRetry);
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
                store_.Publish(order_, *i, std::move(result));
                ready = true;
            }
            if (last)
                e.state = e.analysis ? EntryState::Done : EntryState::Failed;
            break;
        case Outcome::Cancelled:
            order_.Requeue(*i);
            break;
        case Outcome::Failed:
            e.state = EntryState::Failed;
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

} // namespace sonivane
