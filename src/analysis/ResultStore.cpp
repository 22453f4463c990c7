/*
 * Keeps analyses within a byte budget using an LRU list of VisitOrder indices. Each FolderEntry
 * holds its analysis and an iterator into lru_, so Drop and Touch work without searching; used_
 * sums the Bytes of the analyses in memory.
 */
#include "analysis/ResultStore.h"

namespace sonivane {

void ResultStore::Clear() {
    lru_.clear();
    used_ = 0;
}

void ResultStore::Publish(VisitOrder& order, std::size_t index,
                          std::shared_ptr<const Analysis> analysis) {
    FolderEntry& entry = order[index];
    if (entry.analysis)
        Drop(entry);
    used_ += std::int64_t(analysis->Bytes());
    entry.analysis = std::move(analysis);
    lru_.push_front(index);
    entry.lru = lru_.begin();
    // Beyond the budget the least used leave memory (the one just published stays).
    while (used_ > budget_ && lru_.size() > 1)
        Drop(order[lru_.back()]);
}

void ResultStore::Drop(FolderEntry& entry) {
    used_ -= std::int64_t(entry.analysis->Bytes());
    entry.analysis.reset();
    lru_.erase(entry.lru);
}

void ResultStore::Touch(FolderEntry& entry) {
    lru_.splice(lru_.begin(), lru_, entry.lru);
}

} // namespace sonivane
