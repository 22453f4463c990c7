#pragma once

// The Analyzer's inner state, shared by its files (Analyzer.cpp: the window's calls;
// AnalyzerWorkers.cpp: the threads and the watch; AnalyzerJobs.cpp: what a thread does).

#include "analysis/Analyzer.h"
#include "analysis/HeardMarkBatch.h"
#include "analysis/ResultStore.h"
#include "analysis/VisitOrder.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sonivane {

// Everything the threads use. The Analyzer and each thread hold it, so a thread that a
// file system holds past Stop still finds what it touches when it comes back.
struct Analyzer::Shared : std::enable_shared_from_this<Analyzer::Shared> {
    Shared(const std::string& cacheDir, const std::string& stateDir, ReadyCallback onReady,
           Options options);

    struct Worker {
        AnalysisCancel cancel; // any thread
        // Under mutex_:
        std::string path;     // the file it analyses, empty when none
        std::string place;    // the folder it reads in, while it reads
        bool reading = false; // in a job that touches the files (stat or read)
        bool stuck = false;   // left to its file system; not counted as working
        bool ended = false;
        pid_t tid = 0; // set as it starts
    };
    enum class Job { None, LoadMarks, StatPass, Analyse, WriteMarks, Quit };
    enum class Outcome { Done, Cancelled, Failed, Changed };

    // AnalyzerWorkers.cpp.
    // Starts the working threads and the watch (as many as can be started).
    void Start();
    bool SpawnLocked();
    void Run(Worker* self);
    void Watch();
    void Stop();
    // Under mutex_: the next thing for self to do; for Analyse, the entry's index.
    Job NextJobLocked(Worker* self, std::size_t* index);
    int WorkingLocked() const;
    void LeaveBehindLocked(Worker& w);
    void TakeBackLocked(Worker& w);

    // AnalyzerJobs.cpp.
    void WriteMarks();
    void StatPass(Worker* self);
    void Analyse(Worker* self, std::size_t index);
    // Hands a worker's result to the entry of path, if it is still wanted, and tells
    // onReady; last: the work on it ends. False when the folder no longer wants it.
    bool Deliver(Worker* self, const std::string& path, std::optional<FileKey> key,
                 std::shared_ptr<const Analysis> result, Outcome outcome, bool last);
    void Tell(const std::string& path);

    const Options options_;
    const int wanted_;     // threads at work at most
    AnalysisCache cache_;  // any thread
    HeardMarkBatch marks_; // its own lock; its queue under mutex_

    std::mutex readyMutex_; // held while onReady_ runs, so that Stop can silence it
    ReadyCallback onReady_; // under readyMutex_; empty once stopped

    // Under mutex_ (any thread that holds it: the window's calls, the workers, the watch):
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the workers
    std::condition_variable watch_; // the watch
    std::condition_variable ended_; // Stop: a thread has ended
    bool stopping_ = false;
    AnalyzerClock::time_point heldUntil_; // no new job before (HoldFor)
    std::uint64_t generation_ = 0;        // one per SetFolder: a stat pass of an older one stops
    VisitOrder order_;                    // the folder's files and the order of the work
    ResultStore store_;                   // their analyses in memory
    bool statPassClaimed_ = true;         // no folder yet
    std::vector<std::shared_ptr<Worker>> workers_; // threads that have not ended
    std::unordered_map<std::string, int> hung_;    // folders with a stuck thread: how many
    int stuck_ = 0;
    bool watchEnded_ = true;
};

} // namespace sonivane
