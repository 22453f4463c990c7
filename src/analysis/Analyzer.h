#pragma once

#include "analysis/Analysis.h"
#include "analysis/AnalysisCache.h"
#include "analysis/HeardMarks.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sonivane {

// Analyses the files of the open folder in the background, in the order the user is
// likely to hear them, and keeps the results in memory (up to a budget; beyond it the
// least used go back to the disk cache) and on disk (AnalysisCache). Also keeps the heard
// marks.
//
// Threads: the public members are for one thread (the window's); none of them waits for
// an analysis. The work runs on the Analyzer's own threads at the lowest priority.
class Analyzer {
public:
    struct Options {
        int threads = 0;                               // 0: up to 2, by the processors
        std::int64_t memoryBytes = 16ll * 1024 * 1024; // analyses kept in memory
        std::int64_t cacheBytes = AnalysisCache::kDefaultLimitBytes;
    };
    // Something new is known about a file of the folder: its analysis (Find gives it; a
    // long file's comes twice, the second time with its loudness), that it cannot be
    // analysed (HasFailed), or that it was heard in an earlier session (WasHeard). Called on an
    // analysis thread, never with a lock of the Analyzer held: the window posts it to its own
    // thread.
    using ReadyCallback = std::function<void(const std::string& path)>;

    // cacheDir: the folder of the disk cache and the heard marks (created when needed).
    Analyzer(std::string cacheDir, ReadyCallback onReady);
    Analyzer(std::string cacheDir, ReadyCallback onReady, Options options);
    // Stop().
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // A folder opened: its files in the list's order and the selected row (-1: none).
    // The work on the previous folder is cancelled at once (a read in flight too); the
    // new order is the selected file, the files below it, then those above.
    void SetFolder(std::vector<std::string> pathsInListOrder, int selectedIndex);
    // A file about to be heard (it plays, or was selected): it and the files below it go
    // first. A path outside the folder is added to it.
    void Prefer(const std::string& path);
    // The analysis of path, or null while there is none (not yet, or the file cannot be
    // analysed). A result that left memory is read back from the disk cache; onReady says
    // when.
    std::shared_ptr<const Analysis> Find(const std::string& path);

    // The file cannot be analysed: not a sound file, unreadable, damaged at its start.
    bool HasFailed(const std::string& path) const;

    // A click's sound is starting: the analysis reads nothing for `d` (a read under way
    // ends first), so that the playback and the sound server have the processors. Any
    // thread but the analysis threads.
    void HoldFor(std::chrono::milliseconds d);
    // The file at path has sounded: remembered across sessions with its key. The key is
    // taken here (one stat), so a move or rename right after the call keeps the mark.
    void MarkHeard(const std::string& path);
    bool WasHeard(const std::string& path) const;

    // Cancels the work and joins the threads; later calls do nothing. Marks given before
    // are written first.
    void Stop();

private:
    enum class State : std::uint8_t { Pending, Working, Done, Failed };
    struct Entry {
        std::string path;
        State state = State::Pending;
        bool keyKnown = false;
        bool heard = false; // marked in this session or found in the marks
        FileKey key;        // its path left empty (the entry holds it)
        std::shared_ptr<const Analysis> analysis;
        std::list<std::size_t>::iterator lru; // valid while analysis is set
    };
    struct Worker {
        std::thread thread;
        AnalysisCancel cancel;
        std::string path; // the file it analyses, empty when none; under mutex_
    };
    enum class Job { None, LoadMarks, StatPass, Analyse, WriteMarks, Quit };

    void Run(Worker* self);
    // Under mutex_: the next thing for self to do; for Analyse, the entry's index.
    Job NextJobLocked(Worker* self, std::size_t* index);
    std::optional<std::size_t> NextPendingLocked();
    void LoadMarks();
    void StatPass();
    void Analyse(Worker* self, std::size_t index);
    void WriteMarks();
    enum class Outcome { Done, Cancelled, Failed };
    // Hands a worker's result to the entry of path, if it is still wanted, and tells
    // onReady; last: the work on it ends. False when the folder no longer wants it.
    bool Deliver(Worker* self, const std::string& path, std::optional<FileKey> key,
                 std::shared_ptr<const Analysis> result, Outcome outcome, bool last);
    // Under mutex_: the entry of path, if the folder has it.
    Entry* FindLocked(const std::string& path);
    void PublishLocked(Entry& entry, std::size_t index, std::shared_ptr<const Analysis> analysis);
    void DropLocked(Entry& entry);
    void OrderFromLocked(std::size_t start);
    void RequeueLocked(std::size_t index);

    const ReadyCallback onReady_;
    const Options options_;
    AnalysisCache cache_; // any thread

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point heldUntil_; // no new job before (HoldFor)
    std::uint64_t generation_ = 0; // one per SetFolder: a stat pass of an older one stops
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    bool marksLoaded_ = false, marksLoadClaimed_ = false;
    bool statPassClaimed_ = true; // no folder yet
    bool writingMarks_ = false;
    std::size_t start_ = 0;      // the order starts here, runs to the end, then from 0
    std::size_t forward_ = 0;    // from start_: no pending entry before it
    std::size_t wrapped_ = 0;    // from 0: no pending entry before it
    std::list<std::size_t> lru_; // entries with an analysis in memory, most recent first
    std::int64_t memoryUsed_ = 0;
    std::vector<FileKey> marksToWrite_; // taken at MarkHeard, with the path heard
    std::vector<std::unique_ptr<Worker>> workers_;

    std::mutex marksMutex_; // marks_; taken without mutex_ held
    HeardMarks marks_;
};

} // namespace sonivane
