#pragma once

#include <functional>
#include <memory>

namespace sonivane {

class StreamLink;

// The volume of this process's own playback stream in the sound server (PulseAudio,
// or PipeWire's PulseAudio service): the media channel's stream, or without a link to
// it the sink inputs whose application.process.id is our process id.
//
// A stream may be replaced (another sample format, a reconnection). The volume is kept here:
// reads return the last value set through SetVolume or seen on our stream (a change
// made by another program counts); a stream that appears gets that value, so the
// setting carries over from file to file. Before anything is known it is full
// volume, which is what the server gives a new stream. After the server has come
// back, a stream of ours gets that value too. A lost connection, or one that cannot
// be made, is logged once as a warning in sonivane.mixer, and so is its return.
//
// With the media channel's link, the stream is the channel's own, known by its index: a
// change goes to that index, and the remembered value becomes the volume the channel
// creates its next stream with, so a new stream never sounds at another level. The
// process id then only finds our stream while the channel has none yet.
//
// Thread rules: the public members are called on one thread, the owner's.
class PulseStreamVolume {
public:
    static constexpr int kMaxVolume = 65536; // the server's 100 %

    // Connects to the server in the background, and again whenever the server has
    // gone, with a pause between attempts that grows to two seconds; no member waits
    // for the server. IsConnected() tells whether the connection stands now. onChange
    // runs on the connection's own thread whenever the volume read by Volume() changes
    // because of something outside (another program, a new stream).
    explicit PulseStreamVolume(std::function<void()> onChange,
                               std::shared_ptr<StreamLink> link = nullptr);
    ~PulseStreamVolume();
    PulseStreamVolume(const PulseStreamVolume&) = delete;
    PulseStreamVolume& operator=(const PulseStreamVolume&) = delete;

    bool IsConnected() const;
    int Volume() const;
    // Applies to every stream of ours, and to those that appear later.
    void SetVolume(int volume);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sonivane
