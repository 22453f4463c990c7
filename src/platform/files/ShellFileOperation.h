#pragma once

#include "platform/Dialogs.h"
#include "platform/files/FileError.h"
#include "platform/files/FileRecord.h"
#include "platform/files/PathList.h"
#include "platform/files/Trash.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace sonivane {

enum FileOpCode : int { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
constexpr std::uint16_t FOF_ALLOWUNDO = 64;
constexpr std::uint16_t FOF_FILESONLY = 128;

// What RunShellFileOp came to. The user has been told the details through the dialogs.
// The numbers are the design's.
enum class FileOpResult : int {
    Done = 0,       // every file was carried out
    Incomplete = 1, // something was refused, skipped or failed
    Cancelled = 2,  // the user stopped it; files already done stay done
};

// Moves, copies, deletes and renames files the way a careful file manager does: never
// overwrites without asking, never removes a source before its copy is whole on disk,
// asks before deleting and tells the user about every file it could not handle. It
// reaches the user only through `dialogs`. Window thread only.
class ShellFileOperation {
public:
    explicit ShellFileOperation(Dialogs& dialogs);

    // from: path list of files; to: path list holding the target folder (move, copy), the
    // new full path (rename) or nothing (delete). Every source is taken literally (no
    // wildcards); folders are refused (FOF_FILESONLY is always added). Returns
    // FileOpResult::Done only when every file was carried out.
    FileOpResult RunShellFileOp(const QString& from, const QString& to, int op,
                                std::uint16_t flags);

    // The files that the last RunShellFileOp carried out, in order: where each came from,
    // where it is now (the exact trash entry for a delete to the trash) and who it is
    // there, so that an undo can take them back.
    const QList<FileOpDone>& DoneFiles() const { return done_; }

private:
    enum class Outcome { Done, NotDone, Cancelled };
    struct Run;

    FileOpResult MoveOrCopy(const QStringList& sources, const QString& folder, bool move);
    Outcome TransferOne(const QString& source, const QString& folder, bool move, Run& run);
    Outcome EnsureFolder(const QString& folder);
    FileOpResult Delete(const QStringList& sources, bool toTrash);
    Outcome DeleteOne(const QString& source, bool toTrash, Run& run);
    FileOpResult Rename(const QString& source, const QString& target);
    void Fail(const QString& verb, const QString& path, const QString& reason);
    void Fail(const QString& verb, const QString& path, FileError cause);

    Dialogs& dialogs_;
    Trash trash_;
    QList<FileOpDone> done_;
};

} // namespace sonivane
