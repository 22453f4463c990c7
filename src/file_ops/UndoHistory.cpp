/*
 * Appends each operation that carried out files as one step, dropping the oldest beyond kLimit.
 */
#include "file_ops/UndoHistory.h"

namespace sonivane {

void UndoHistory::Record(int op, const QList<FileOpDone>& files) {
    if (files.isEmpty())
        return;
    steps_.push_back(FileOpStep{op, files});
    while (steps_.size() > kLimit)
        steps_.pop_front();
}

} // namespace sonivane
