#pragma once

#include "platform/media/SoundOutput.h"

#include <alsa/asoundlib.h>

namespace sonivane {

// ALSA's "default" PCM, non-blocking, with a short buffer so that sound starts soon after
// the first write: the output where no sound server answers (a bare sound card). The
// thread wakes every half period to write; wakeFd is the thread's wake descriptor.
class AlsaOutput final : public SoundOutput {
public:
    explicit AlsaOutput(int wakeFd) : wakeFd_(wakeFd) {}
    ~AlsaOutput() override { Close(); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Opens and configures; the device is then prepared and starts on the first write.
    OpenResult Open(AudioFormat format, const std::function<bool()>& cancelled) override;
    void Close() override;
    std::string Error() const override { return error_; }
    bool IsOpen() const override { return pcm_ != nullptr; }
    AudioFormat Format() const override { return format_; }
    bool Lost() override { return false; } // found by the next write
    std::int64_t Writable() override;
    std::int64_t Write(const float* data, std::size_t frames) override;
    bool Start() override { return true; } // starts on the first frame
    bool Drop() override;
    std::optional<std::int64_t> Delay() override;
    void Wait(int timeoutMs) override;
    int RetryMs() const override;
    std::size_t BlockFrames() const override { return 1024; }

private:
    bool Configure();
    int wakeFd_;
    snd_pcm_t* pcm_ = nullptr;
    AudioFormat format_;
    snd_pcm_uframes_t period_ = 0;
    snd_pcm_uframes_t buffer_ = 0;
    bool failedBefore_ = false; // re-read the configuration: a server may have appeared
    int recoveries_ = 0;        // failed writes in a row
    std::string error_;
};

// Sleeps until fd is readable or timeoutMs passes, and clears an eventfd's count.
void WaitForEventFd(int fd, int timeoutMs);

} // namespace sonivane
