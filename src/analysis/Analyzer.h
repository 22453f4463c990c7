#pragma once

#include "analysis/Analysis.h"
#include "analysis/AnalysisCache.h"
#include "analysis/FileKey.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonivane {

// Analyses the files of the open folder in the background, in the order the user is
// likely to hear them, and keeps the results in memory (up to a budget; beyond it the
// least used go back to the disk cache) and on disk (AnalysisCache). Also keeps the heard
// marks. Its parts: the order of visiting (VisitOrder), the analyses in memory
// (ResultStore), the heard marks and their batches (HeardMarkBatch), the threads and their
// watch (AnalyzerWorkers.cpp) and their jobs (AnalyzerJobs.cpp).
//
// Threads: the public members are for one thread (the window's); none of them waits for
// an analysis. The work runs on the Analyzer's own threads at the lowest priority, at most
// `threads` of them at work. A thread that a file system keeps waiting (a read that a hung
// share does not answer) is left to it: a fresh one takes up the rest, files in the same
// folder last. What the threads use they share, so such a thread may outlive the Analyzer
// and ends by itself.
class Analyzer {
public:
    struct Options {
        int threads = 0;                               // 0: up to 2, by the processors
        std::int64_t memoryBytes = 16ll * 1024 * 1024; // analyses kept in memory
        std::int64_t cacheBytes = AnalysisCache::kDefaultLimitBytes;
        // A thread that shows no progress for this long (between reads, or stats) is
        // taken as held by its file system.
        std::chrono::milliseconds stuckAfter{2000};
    };
    // Something new is known about a file of the folder: its analysis (Find gives it; a
    // long file's comes twice, the second time with its loudness), that it cannot be
    // analysed (HasFailed), or that it was heard in an earlier session (WasHeard). Called on an
    // analysis thread, never with a lock of the Analyzer held: the window posts it to its own
    // thread. Never called once Stop has returned.
    using ReadyCallback = std::function<void(const std::string& path)>;

    // cacheDir: the folder of the disk cache; stateDir: the folder of the heard marks (both
    // created when needed). Marks an older version kept in cacheDir are taken over once.
    Analyzer(std::string cacheDir, std::string stateDir, ReadyCallback onReady);
    Analyzer(std::string cacheDir, std::string stateDir, ReadyCallback onReady, Options options);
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
    // when. madeOf, when given and an analysis is found: the key of the very file it was
    // made of (its path set), for a caller that must know it still is that file.
    std::shared_ptr<const Analysis> Find(const std::string& path, FileKey* madeOf = nullptr);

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

    // Cancels the work, writes the marks given before on the caller's thread, and waits
    // a moment for the threads to end; one held in a read is left behind (see above).
    // Later calls do nothing.
    void Stop();

private:
    struct Shared;
    std::shared_ptr<Shared> s_;
};

} // namespace sonivane
