#pragma once

#include "analysis/FileKey.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonivane {

// The files that have sounded, kept across sessions in one file under the cache folder.
// A mark follows the file's contents on its file system, not its path: it holds the
// device, inode, size, mtime and ctime, and a check of the contents (the first, middle and
// last 64 KiB). The same ctime is the same file. A ctime that moved is a rename, a move,
// a new link or mode, or an edit whose mtime was set back: the contents tell which, and
// a mark found again is written with the new ctime. An edit (a new mtime) or a copy is a
// file not yet heard. Marks of the first version of the file (no ctime) match on the
// other fields, as they did when they were taken.
//
// The file is an append-only list of fixed records after a header; a damaged tail is
// ignored. Writers (threads, windows, processes) take a lock file beside it; a writer
// that must write it anew (damaged, of the first version, or grown to twice its distinct
// marks) first merges what the file holds, so no other writer's marks are lost.
//
// Thread rule: one thread uses an object.
class HeardMarks {
public:
    // Marks kept in folder/heard-marks; none until Load.
    explicit HeardMarks(std::string folder);
    // Reads the file (no marks when it is missing or foreign).
    void Load();

    // Whether the file of key (key.path names it, for the check of its contents) was heard.
    bool Contains(const FileKey& key);
    // Adds a mark and appends it to the file; false when the file cannot be written (the
    // mark is kept for this session). Reads the contents' check from key.path when the
    // file there is still the one of key.
    bool Add(const FileKey& key);

    // The same in two steps, for an owner that must not read a file while it holds its
    // lock (the file may be on a share that stopped answering): NeedsCheck tells whether
    // Contains needs the contents' check, ContentsCheck reads it (any thread, no object),
    // and the overloads below take it instead of reading. A check not known (nullopt)
    // makes Contains say no, and Add keep a mark that matches by its time alone.
    bool NeedsCheck(const FileKey& key) const;
    static std::optional<std::uint64_t> ContentsCheck(const FileKey& key) { return CheckAt(key); }
    bool Contains(const FileKey& key, std::optional<std::uint64_t> check);
    bool Add(const FileKey& key, std::optional<std::uint64_t> check);
    std::size_t Count() const { return marks_.size(); }

    // Marks kept in oldFolder/heard-marks (where an older version kept them) join this
    // folder's file, once: appended under both locks, the new file synced, then the old
    // one removed, so a second start finds nothing to take. Until the new file holds them
    // the old one stays: a crash loses no mark. An old file that cannot be read is logged
    // and renamed heard-marks.unreadable, kept for the user but not looked at again.
    // Nothing happens when oldFolder is empty or this one. After Load.
    enum class TakeOverResult { NothingThere, TakenOver, Unreadable, Failed };
    TakeOverResult TakeOver(const std::string& oldFolder);

    static constexpr std::size_t kMaxMarks = 1000000;

private:
    struct Contents {
        std::uint64_t device, inode;
        std::int64_t size, mtimeNs;
        bool operator==(const Contents&) const = default;
    };
    struct ContentsHash {
        std::size_t operator()(const Contents& c) const;
    };
    struct Seen {
        std::int64_t ctimeNs; // kAnyCtime: a mark of the first version
        std::uint64_t check;  // of the contents; 0: not known
    };
    using Marks = std::unordered_multimap<Contents, Seen, ContentsHash>;
    struct Record;

    static Contents ContentsOf(const FileKey& key);
    // Inserts unless the same mark is there; true when inserted.
    static bool Insert(Marks& marks, const Contents& c, const Seen& s);
    // The contents' check of the file at key.path if it is still key's file.
    static std::optional<std::uint64_t> CheckAt(const FileKey& key);
    // Reads the marks of an open marks file into marks; false when it is not ours.
    static bool ReadFrom(int fd, Marks* marks);
    // Appends records under the lock, writing the file anew when it must.
    bool Write(const std::vector<Record>& records);
    bool Rewrite(int lockedFd);

    std::string folder_;
    std::string path_;
    Marks marks_;
};

} // namespace sonivane
