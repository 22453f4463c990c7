#pragma once

#include "analysis/VisitOrder.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace sonivane {

// The analyses kept in memory, up to a budget of bytes: beyond it the least used leave
// memory (the disk cache still has them; the Analyzer reads them back when asked).
// Each analysis hangs on its folder entry; the store keeps their order of use.
//
// Thread rule: no lock of its own. The Analyzer touches every member under its mutex.
class ResultStore {
public:
    explicit ResultStore(std::int64_t budgetBytes) : budget_(budgetBytes) {}

    // A new listing: nothing of the entries before it is counted.
    void Clear();
    // Hangs analysis on the entry at index (replacing one there), the most recently used;
    // then the least used of order leave memory until the budget holds (this one stays).
    void Publish(VisitOrder& order, std::size_t index, std::shared_ptr<const Analysis> analysis);
    // The entry's analysis leaves memory.
    void Drop(FolderEntry& entry);
    // The entry's analysis was used: the last to leave.
    void Touch(FolderEntry& entry);

private:
    const std::int64_t budget_;
    std::list<std::size_t> lru_; // entries with an analysis in memory, most recent first
    std::int64_t used_ = 0;
};

} // namespace sonivane
