#pragma once

#include "platform/files/FileRecord.h"

#include <deque>

namespace sonivane {

// The file operations of this session, newest last, for Ctrl+Z. Held in memory only, so
// it is forgotten at exit; beyond kLimit steps the oldest are forgotten. Window thread
// only.
class UndoHistory {
public:
    static constexpr std::size_t kLimit = 10000;

    // One operation becomes one step; an operation that carried out no file is none.
    void Record(int op, const QList<FileOpDone>& files);
    bool IsEmpty() const { return steps_.empty(); }
    std::size_t Size() const { return steps_.size(); }
    const FileOpStep& Last() const { return steps_.back(); }
    void DropLast() { steps_.pop_back(); }
    // Leaves the newest step with `files` only (some of its own).
    void KeepInLast(const QList<FileOpDone>& files) { steps_.back().files = files; }

private:
    std::deque<FileOpStep> steps_;
};

} // namespace sonivane
