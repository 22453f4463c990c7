#pragma once

#include "platform/media/Decoder.h"

#include <alsa/asoundlib.h>

namespace sonivane {

// ALSA's "default" PCM, non-blocking, signed 16-bit interleaved, with a short buffer
// so that sound starts soon after the first write.
class PcmDevice {
public:
    PcmDevice() = default;
    ~PcmDevice() { Close(); }
    PcmDevice(const PcmDevice&) = delete;
    PcmDevice& operator=(const PcmDevice&) = delete;

    // Opens and configures; the device is then prepared and starts on the first write.
    bool Open(AudioFormat format);
    void Close();
    snd_pcm_t* Get() const { return pcm_; }
    AudioFormat Format() const { return format_; }
    snd_pcm_uframes_t PeriodFrames() const { return period_; }
    snd_pcm_uframes_t BufferFrames() const { return buffer_; }

private:
    bool Configure();
    snd_pcm_t* pcm_ = nullptr;
    AudioFormat format_;
    snd_pcm_uframes_t period_ = 0;
    snd_pcm_uframes_t buffer_ = 0;
};

} // namespace sonivane
