#pragma once

#include "analysis/Analysis.h"
#include "analysis/FileKey.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sonivane {

using AnalyzerClock = std::chrono::steady_clock;

enum class EntryState : std::uint8_t { Pending, Working, Done, Failed, Changed };

// What the Analyzer knows of one file of the folder.
struct FolderEntry {
    std::string path;
    EntryState state = EntryState::Pending;
    bool keyKnown = false;
    bool heard = false; // marked in this session or found in the marks
    FileKey key;        // its path left empty (the entry holds it)
    // Set and cleared by the ResultStore only.
    std::shared_ptr<const Analysis> analysis;
    std::list<std::size_t>::iterator lru; // the store's; valid while analysis is set
};

// The files of the open folder and the order they are analysed in: from a start (the
// selected or preferred file) to the end, then from the top up to the start; files that
// changed while they were read come last, not sooner than their retry time.
//
// Thread rule: no lock of its own. The Analyzer touches every member under its mutex,
// from the window's thread (SetFolder, Prefer, Find...) and its working threads.
class VisitOrder {
public:
    // A listing: its files in the list's order, each once, all pending. The order starts
    // at the top until StartAt.
    explicit VisitOrder(std::vector<std::string> paths = {});
    // The index of path, appended to the folder when it is not in it.
    std::size_t FindOrAdd(const std::string& path);
    std::optional<std::size_t> IndexOf(const std::string& path) const;
    FolderEntry* Find(const std::string& path);
    const FolderEntry* Find(const std::string& path) const;

    FolderEntry& operator[](std::size_t index) { return entries_[index]; }
    const FolderEntry& operator[](std::size_t index) const { return entries_[index]; }
    std::size_t Size() const { return entries_.size(); }

    // The order starts at index: it, the files below it, then those above.
    void StartAt(std::size_t index);
    std::size_t Start() const { return start_; }
    // The entry is pending again, found by the next look from its place in the order.
    void Requeue(std::size_t index);
    // The file changed while it was read: read again after the rest, not before retryAt.
    void MarkChanged(std::size_t index, AnalyzerClock::time_point retryAt);
    bool HasChanged() const { return !changed_.empty(); }
    AnalyzerClock::time_point RetryAt() const { return retryAt_; }

    // The next pending entry in the order, skipping files in a folder of hungFolders (a
    // thread is held there: the next would most likely be held too). Changed files are
    // requeued once the rest is done and their time has come.
    std::optional<std::size_t> Next(const std::unordered_map<std::string, int>& hungFolders,
                                    AnalyzerClock::time_point now);

    // The folder of a path: files that share it likely share a file system, and its hang.
    static std::string FolderOf(const std::string& path);

private:
    std::optional<std::size_t> FirstPending(std::size_t* from, std::size_t to,
                                            const std::unordered_map<std::string, int>& hung);

    std::vector<FolderEntry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t start_ = 0;             // the order starts here, runs to the end, then from 0
    std::size_t forward_ = 0;           // from start_: no pending entry before it
    std::size_t wrapped_ = 0;           // from 0: no pending entry before it
    std::vector<std::size_t> changed_;  // entries that changed while read
    AnalyzerClock::time_point retryAt_; // when they are read again
};

} // namespace sonivane
