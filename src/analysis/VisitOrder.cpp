/*
 * Holds a folder's files as entries in a vector, with a map from path to index, and hands out the
 * next pending entry in an order that runs from a start to the end and then wraps from the top.
 * Two cursors, forward_ and wrapped_, mark where each part's scan begins, and Requeue pulls them
 * back so that no pending entry lies before them. Changed entries wait in changed_ and are
 * requeued only once both parts have nothing left and their retry time has come.
 */
#include "analysis/VisitOrder.h"

#include <algorithm>

namespace sonivane {

VisitOrder::VisitOrder(std::vector<std::string> paths) {
    entries_.reserve(paths.size());
    index_.reserve(paths.size());
    // A repeated path keeps the place of its first appearance.
    for (std::string& p : paths) {
        if (index_.count(p))
            continue; // a list names a file once; be safe all the same
        // The index is taken before push_back, so it is the new entry's position.
        index_.emplace(p, entries_.size());
        FolderEntry e;
        e.path = std::move(p);
        entries_.push_back(std::move(e));
    }
}

std::size_t VisitOrder::FindOrAdd(const std::string& path) {
    const auto [it, added] = index_.emplace(path, entries_.size());
    if (added) {
        FolderEntry e;
        e.path = path;
        entries_.push_back(std::move(e));
    }
    return it->second;
}

std::optional<std::size_t> VisitOrder::IndexOf(const std::string& path) const {
    const auto it = index_.find(path);
    if (it == index_.end())
        return std::nullopt;
    return it->second;
}

FolderEntry* VisitOrder::Find(const std::string& path) {
    const auto it = index_.find(path);
    // The pointer refers into entries_, so it holds only until FindOrAdd or the constructor of a
    // new order grows the vector.
    return it == index_.end() ? nullptr : &entries_[it->second];
}

const FolderEntry* VisitOrder::Find(const std::string& path) const {
    const auto it = index_.find(path);
    return it == index_.end() ? nullptr : &entries_[it->second];
}

void VisitOrder::StartAt(std::size_t index) {
    // An index past the end gives an empty forward part and a wrapped part over all entries: with
    // 5 entries, StartAt(9) sets start_ to 5, so the forward scan covers 5..5 and the wrapped scan
    // 0..5.
    start_ = std::min(index, entries_.size());
    forward_ = start_;
    wrapped_ = 0;
}

void VisitOrder::Requeue(std::size_t index) {
    entries_[index].state = EntryState::Pending;
    // With start_ 3 and forward_ 7, Requeue(4) sets forward_ to 4, while Requeue(1) lowers
    // wrapped_ instead.
    if (index >= start_)
        forward_ = std::min(forward_, index);
    else
        wrapped_ = std::min(wrapped_, index);
}

void VisitOrder::MarkChanged(std::size_t index, AnalyzerClock::time_point retryAt) {
    entries_[index].state = EntryState::Changed;
    changed_.push_back(index);
    // One retry time serves every changed entry; the last call sets it.
    retryAt_ = retryAt;
}

// The first pending entry from *from up to `to`, *from moved past the entries that are not
// pending. One in a folder with a stuck thread waits (it would most likely hold another).
std::optional<std::size_t>
VisitOrder::FirstPending(std::size_t* from, std::size_t to,
                         const std::unordered_map<std::string, int>& hung) {
    // The cursor passes only over leading entries that are not pending; a pending entry skipped
    // for a hung folder stays ahead of it and is found once its folder is no longer in the map.
    while (*from < to && entries_[*from].state != EntryState::Pending)
        ++*from;
    for (std::size_t i = *from; i < to; ++i) {
        if (entries_[i].state != EntryState::Pending)
            continue;
        if (hung.empty() || !hung.count(FolderOf(entries_[i].path)))
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> VisitOrder::Next(const std::unordered_map<std::string, int>& hung,
                                            AnalyzerClock::time_point now) {
    // The second round scans again after the changed entries were requeued.
    for (int round = 0; round < 2; ++round) {
        if (const auto next = FirstPending(&forward_, entries_.size(), hung))
            return next;
        if (const auto next = FirstPending(&wrapped_, start_, hung))
            return next;
        // The rest is done: now the files that changed while they were read.
        if (changed_.empty() || now < retryAt_)
            break;
        for (const std::size_t i : changed_)
            if (entries_[i].state == EntryState::Changed)
                Requeue(i);
        changed_.clear();
    }
    return std::nullopt;
}

std::string VisitOrder::FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/a/b.wav" gives "/a"; "b.wav" gives "", and so does "/b.wav".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace sonivane
