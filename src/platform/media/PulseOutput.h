#pragma once

#include "platform/media/SoundOutput.h"

#include <pulse/pulseaudio.h>

namespace sonivane {

// One playback stream in the PulseAudio server (or PipeWire's PulseAudio service), kept
// from the channel's start and across files of the same format. libpulse runs on a main
// loop of our own that only the playback thread iterates, together with the thread's wake
// descriptor: no call waits on the server, and the thread sleeps until the server asks
// for frames (a few times a second) or a command wakes it.
//
// The stream asks the server for a long latency (the sink 200 ms, as plain players do),
// so that the server and its graph wake seldom while a file plays, and for frames in steps
// of about 100 ms. A command needs no short latency: a drop corks and flushes the stream,
// and a write and a start make the new sound heard with the sink's next period.
class PulseOutput final : public SoundOutput {
public:
    explicit PulseOutput(int wakeFd);
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // Connects when not connected, then creates the stream, corked. Refused when no
    // server answers the connection; a server that accepts it and never answers keeps
    // this waiting until cancelled() or libpulse's own timeout.
    OpenResult Open(AudioFormat format, const std::function<bool()>& cancelled) override;
    void Close() override;
    std::string Error() const override { return error_; }
    bool IsOpen() const override { return stream_ != nullptr; }
    AudioFormat Format() const override { return format_; }
    bool Lost() override;
    std::int64_t Writable() override;
    std::int64_t Write(const float* data, std::size_t frames) override;
    bool Start() override;
    bool Drop() override;
    std::optional<std::int64_t> Delay() override;
    void Wait(int timeoutMs) override;
    int RetryMs() const override { return -1; }
    // The volume (0 to PA_VOLUME_NORM and beyond) the next stream is created with; none:
    // the server's choice.
    void SetStartVolume(std::optional<std::uint32_t> volume) { startVolume_ = volume; }
    // The open stream's index in the server.
    std::optional<std::uint32_t> Index() const;
    std::size_t BlockFrames() const override { return 8192; }

private:
    void Iterate(int timeoutMs);
    void CloseStream();
    void CloseContext();
    bool Op(pa_operation* op); // lets an operation run on its own; false when none
    // Runs the loop until the operation is done; false when it failed, the connection was
    // lost or cancelled() said so.
    bool Finish(pa_operation* op, const std::function<bool()>& cancelled);
    std::size_t FrameBytes() const { return std::size_t(format_.channels) * sizeof(float); }

    int wakeFd_;
    pa_mainloop* loop_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    AudioFormat format_;
    std::optional<std::uint32_t> startVolume_;
    std::string error_;
    bool corked_ = true;
    // After a drop the server's next request is still on its way: frames that may be
    // written at once all the same.
    std::int64_t allowance_ = 0;
};

} // namespace sonivane
