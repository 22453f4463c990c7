#pragma once

#include "platform/Dialogs.h"
#include "platform/files/FileRecord.h"
#include "platform/files/Trash.h"

#include <QString>
#include <QStringList>
#include <cstdint>

namespace sonivane {

enum FileOpCode : int { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3, FO_RENAME = 4 };
constexpr std::uint16_t FOF_ALLOWUNDO = 64;
constexpr std::uint16_t FOF_FILESONLY = 128;

// Results of RunShellFileOp.
constexpr int kFileOpDone = 0;
constexpr int kFileOpIncomplete = 1; // something was refused, skipped or failed
constexpr int kFileOpCancelled = 2;  // the user stopped it; files already done stay done

// A path as the user should read it: bytes that are not UTF-8 show as U+FFFD.
QString displayName(const QString& path);

// Source and destination lists: each path followed by a NUL, the whole list ended by one
// more NUL.
QString MakePathList(const QStringList& paths);
// The paths of such a list, up to its empty entry. A text without NUL is one path.
QStringList SplitPathList(const QString& list);

// Moves, copies, deletes and renames files the way a careful file manager does: never
// overwrites without asking, never removes a source before its copy is whole on disk,
// asks before deleting and tells the user about every file it could not handle.
class ShellFileOperation {
public:
    explicit ShellFileOperation(Dialogs& dialogs);

    // from: path list of files; to: path list holding the target folder (move, copy), the
    // new full path (rename) or nothing (delete). Every source is taken literally (no
    // wildcards); folders are refused (FOF_FILESONLY is always added). Returns kFileOpDone
    // only when every file was carried out.
    int RunShellFileOp(const QString& from, const QString& to, int op, std::uint16_t flags);

    // The files that the last RunShellFileOp carried out, in order: where each came from,
    // where it is now (the exact trash entry for a delete to the trash) and who it is
    // there, so that an undo can take them back.
    const QList<FileOpDone>& DoneFiles() const { return done_; }

private:
    enum class Outcome { Done, NotDone, Cancelled };
    struct Run;

    int MoveOrCopy(const QStringList& sources, const QString& folder, bool move);
    Outcome TransferOne(const QString& source, const QString& folder, bool move, Run& run);
    Outcome EnsureFolder(const QString& folder);
    int Delete(const QStringList& sources, bool toTrash);
    Outcome DeleteOne(const QString& source, bool toTrash, Run& run);
    int Rename(const QString& source, const QString& target);
    void Fail(const QString& verb, const QString& path, const QString& reason);
    void Fail(const QString& verb, const QString& path, int err);

    Dialogs& dialogs_;
    Trash trash_;
    QList<FileOpDone> done_;
};

} // namespace sonivane
