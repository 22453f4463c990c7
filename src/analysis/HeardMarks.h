#pragma once

#include "analysis/FileKey.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace sonivane {

// The files that have sounded, kept across sessions in one file under the cache folder.
// A mark follows the file's contents on its file system (device, inode, size, mtime), not
// its path, so a rename or a move within one file system keeps it; an edit (a new mtime)
// or a copy is a file not yet heard. The file is an append-only list of fixed records after
// a header; a damaged tail is ignored, and the list is rewritten without duplicates when it
// has grown to twice its distinct marks.
//
// Thread rule: one thread uses an object.
class HeardMarks {
public:
    // Marks kept in folder/heard-marks; none until Load.
    explicit HeardMarks(std::string folder);
    // Reads the file (no marks when it is missing or foreign).
    void Load();

    bool Contains(const FileKey& key) const;
    // Adds a mark and appends it to the file; false when the file cannot be written (the
    // mark is kept for this session).
    bool Add(const FileKey& key);
    std::size_t Count() const { return marks_.size(); }

    static constexpr std::size_t kMaxMarks = 1000000;

private:
    struct Mark {
        std::uint64_t device, inode;
        std::int64_t size, mtimeNs;
        bool operator==(const Mark&) const = default;
    };
    struct MarkHash {
        std::size_t operator()(const Mark& m) const;
    };
    static Mark MarkOf(const FileKey& key);
    bool Rewrite();

    std::string path_;
    std::unordered_set<Mark, MarkHash> marks_;
    std::size_t records_ = 0; // records in the file
    bool fileOurs_ = false;   // the file starts with our header
};

} // namespace sonivane
