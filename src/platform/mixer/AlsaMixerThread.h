#pragma once

// What the owner of an AlsaMixer and the mixer's thread share, and the thread's work: open
// the mixer, serve it until it fails, pause, open it again.
#include "platform/mixer/AlsaMixer.h"
#include "platform/mixer/AlsaMixerHandle.h"
#include "platform/posix/WakeFd.h"

#include <QString>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

namespace sonivane {

// Owned by the AlsaMixer and by its thread, so that it stays valid for a thread that the
// owner has left behind (held inside a library call by a hung server).
// Thread rules: Run and the steps it takes (Serve, FindLines, Watch, Publish, Write, Refresh,
// Pause, Attempted, LogFailure) on the mixer's thread only; LineLocked and Emit with the
// mutex held; the rest on any thread.
struct AlsaMixer::Shared {
    struct Line {
        bool present = false;
        long min = 0;
        long max = 0;
        long value = 0;
    };

    Shared(std::string device, std::vector<std::string> names, std::function<void(Event)> onEvent)
        : device(std::move(device)), names(std::move(names)), onEvent(std::move(onEvent)) {}

    // The mixer's thread: open, serve until the mixer fails, pause, again.
    void Run();
    // Logs a failure of the mixer's thread, once until the mixer is open again.
    void LogFailure(const Error<MixerError>& error);
    // Serves an open mixer until it fails (the Error says why) or the owner stops.
    Result<MixerError> Serve(const AlsaMixerHandle& mixer);
    // The lines of a newly opened mixer, and their elements (null for a missing line).
    std::vector<Line> FindLines(const AlsaMixerHandle& mixer,
                                std::vector<snd_mixer_elem_t*>& elems) const;
    // Polls the mixer's descriptors `fds` and the wake: makes the owner's writes, reads the
    // mixer's events. Until the mixer fails (the Error says why) or the owner stops.
    std::optional<Error<MixerError>> Watch(const AlsaMixerHandle& mixer,
                                           const std::vector<snd_mixer_elem_t*>& elems,
                                           std::vector<pollfd> fds);
    // Makes the lines known to the owner; false when the owner stops meanwhile.
    bool Publish(std::vector<Line> found);
    // Makes the owner's writes.
    void Write(const std::vector<snd_mixer_elem_t*>& elems);
    // Reads the lines after events; tells the owner about changes.
    void Refresh(const std::vector<snd_mixer_elem_t*>& elems);
    // Waits for the pause or a stop; false on a stop.
    bool Pause(std::chrono::milliseconds pause);
    bool Stopping() {
        const std::lock_guard lock(mutex);
        return stopping;
    }
    // Tells a waiting owner that an attempt to open has ended without an open mixer.
    void Attempted(const std::optional<Error<MixerError>>& failure);
    // With the mutex held, so that the owner cannot go meanwhile.
    void Emit(Event event) const {
        if (onEvent)
            onEvent(event);
    }
    // With the mutex held: the line's state, or why there is none.
    Result<MixerError, Line*> LineLocked(int line, bool mustBeOpen);
    QString DeviceText() const { return QString::fromLocal8Bit(device.c_str()); }

    const std::string device;
    const std::vector<std::string> names;
    const WakeFd wake;
    // The mixer's thread only: a loss, or an open that failed, has been logged and the
    // mixer is not back yet. One line per loss and one when it is back, never one per
    // attempt.
    bool lost = false;

    std::mutex mutex;
    std::condition_variable changed; // attempted or finished became true
    // All below is guarded by the mutex.
    std::function<void(Event)> onEvent; // emptied when the owner goes
    bool stopping = false;
    bool attempted = false; // the first attempt to open has ended
    bool finished = false;  // the thread is about to end
    bool open = false;
    unsigned openings = 0;
    QString closedBy; // the last failure, while the mixer is closed
    std::vector<Line> lines;
    std::map<int, long> writes; // set by the owner, not yet made by the thread
};

} // namespace sonivane
