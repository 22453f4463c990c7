#pragma once

#include "common/Result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sonivane {

// Why a mixer call gave no value. The message names the device and, where one is known, the
// ALSA or system call that failed with its error text.
enum class MixerError {
    CannotOpen, // the mixer could not be opened (no sound server, no such device)
    Lost,       // the open mixer failed, e.g. its sound server has gone
    Closed,     // not open now: its thread is opening it again
    NoSuchLine, // the device has no playback volume of that name
};

// A line's bounds, as the device gives them.
struct MixerRange {
    long min = 0;
    long max = 0;
};

// One ALSA simple mixer on a control device, kept open by a thread of its own.
//
// The mixer of a sound server is as slow as the server: one that accepts a connection
// but never answers holds every mixer call for half a minute. So no call of this class
// waits on the mixer. Its thread opens the mixer, watches the volume lines and makes
// the writes; the owner reads the values that thread last saw. When the server goes,
// the mixer is closed and opened again until the server is back, with a pause between
// attempts that grows to two seconds. A loss, or a first open that fails, is logged
// once as a warning in sonivane.mixer with its cause, and so is the mixer's return; a
// write that the device refuses is logged (debug) each time.
//
// Thread rules: the public members are called on one thread, the owner's.
class AlsaMixer {
public:
    enum class Event {
        Opened,  // opened, also again: lines, bounds and values may all have changed
        Changed, // the volume of a watched line changed, also by another program
    };

    // Starts opening the mixer of a control device such as "default" and watching
    // the playback volumes of the elements `lines` names (line i is lines[i]).
    // onEvent runs on the mixer's thread: it must return at once and never call
    // this object.
    AlsaMixer(std::string device, std::vector<std::string> lines,
              std::function<void(Event)> onEvent);
    // Returns at once, also when a hung server holds the mixer's thread inside a
    // library call: that thread is then left to finish on its own.
    ~AlsaMixer();
    AlsaMixer(const AlsaMixer&) = delete;
    AlsaMixer& operator=(const AlsaMixer&) = delete;

    // Replaces the handler of events (AlsaMixer(..., {}) starts without one); events
    // before it are not repeated, so its owner looks at the mixer after setting it.
    void SetOnEvent(std::function<void(Event)> onEvent);
    // Waits at most `timeout` for the first attempt to open the mixer to end; tells
    // whether the mixer is open.
    bool WaitForFirstAttempt(std::chrono::milliseconds timeout) const;
    bool IsOpen() const;
    // How many times the mixer has been opened; tells one opening from the next.
    unsigned Openings() const;

    // The bounds of a line as last opened (also while closed again); NoSuchLine when it has
    // no playback volume, Closed before the mixer has first opened.
    Result<MixerError, MixerRange> Range(int line) const;
    // The first channel's volume as last seen; Closed (with the cause of the closing) while
    // the mixer is closed, NoSuchLine for a missing line.
    Result<MixerError, long> Volume(int line) const;
    // Sets all channels, within the line's bounds: reads give the value at once, the
    // mixer's thread writes it. Errors as for Volume.
    Result<MixerError> SetVolume(int line, long value);

private:
    struct Shared;
    // Shared with the mixer's thread, which may outlive this object.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace sonivane
