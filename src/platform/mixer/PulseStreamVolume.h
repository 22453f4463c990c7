#pragma once

#include "common/Result.h"

#include <functional>
#include <memory>

namespace sonivane {

class StreamLink;

// Why a volume did not reach our stream now. The value is kept all the same and given to
// our streams once the server takes it. The message names the stream and the cause.
enum class StreamVolumeError {
    NotStarted, // libpulse's main loop could not be started: the volume is only remembered
    Refused,    // the sound server refused the request (its connection is failing)
};

// Where a level seen on our stream comes from.
enum class StreamVolumeChange {
    Outside,  // another program set it (or the server, after the user has set one here)
    Restored, // the server gave it, before the user set one here: the level the server
              // remembered for our streams, or its default
};

// The volume of this process's own playback stream in the sound server (PulseAudio,
// or PipeWire's PulseAudio service): the media channel's stream, or without a link to
// it the sink inputs whose application.process.id is our process id.
//
// The volume is kept here: reads return the last value set through SetVolume or seen on
// our stream (a change made by another program counts). Before anything is known it is
// full volume, which is what the server gives a new stream. A lost connection, or one
// that cannot be made, is logged once as a warning in sonivane.mixer, and so is its
// return; a request the server refuses is logged (debug) each time.
//
// With the media channel's link, the stream is the channel's own, known by its index. The
// channel keeps that one stream from its start on, across files, stop and close; it
// replaces it only for another sample format or after the server has gone and come back.
// A change goes to that index, and the remembered value becomes the volume the channel
// creates its next stream with, so a replacing stream never sounds at another level. The
// process id then only finds our stream while the channel has none yet.
//
// Without the link, our streams are whatever this process plays (found by the process id)
// and may come and go; a stream that appears gets the remembered value, and after the
// server has come back a stream of ours gets it too.
//
// Thread rules: the public members are called on one thread, the owner's.
class PulseStreamVolume {
public:
    static constexpr int kMaxVolume = 65536; // the server's 100 %

    // Connects to the server in the background, and again whenever the server has
    // gone, with a pause between attempts that grows to two seconds; no member waits
    // for the server. IsConnected() tells whether the connection stands now. onChange
    // runs on the connection's own thread whenever the volume read by Volume() changes
    // because of something outside (another program, a new stream), and says which.
    explicit PulseStreamVolume(std::function<void(StreamVolumeChange)> onChange,
                               std::shared_ptr<StreamLink> link = nullptr);
    ~PulseStreamVolume();
    PulseStreamVolume(const PulseStreamVolume&) = delete;
    PulseStreamVolume& operator=(const PulseStreamVolume&) = delete;

    bool IsConnected() const;
    int Volume() const;
    // Applies to every stream of ours, and to those that appear later. An error says only
    // that the value did not reach a stream now; it is kept (see StreamVolumeError).
    Result<StreamVolumeError> SetVolume(int volume);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonivane
