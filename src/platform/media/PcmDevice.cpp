#include "platform/media/PcmDevice.h"

#include <memory>

namespace sonivane {
namespace {

constexpr unsigned kBufferMicroseconds = 40000;
constexpr unsigned kPeriodMicroseconds = 10000;

// ALSA prints its failures to stderr (eight lines when no sound server runs); the
// channel reports them as result codes instead.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

struct HwParamsDeleter {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsDeleter {
    void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

} // namespace

bool PcmDevice::Open(AudioFormat format) {
    Close();
    snd_lib_error_set_handler(SilentAlsaError);
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        pcm_ = nullptr;
        return false;
    }
    format_ = format;
    if (!Configure()) {
        Close();
        return false;
    }
    return true;
}

void PcmDevice::Close() {
    if (pcm_)
        snd_pcm_close(pcm_); // the handle is gone either way
    pcm_ = nullptr;
}

bool PcmDevice::Configure() {
    snd_pcm_hw_params_t* hwRaw = nullptr;
    if (snd_pcm_hw_params_malloc(&hwRaw) < 0)
        return false;
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter> hw(hwRaw);
    unsigned bufferUs = kBufferMicroseconds, periodUs = kPeriodMicroseconds;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm_, hw.get()) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw.get(), SND_PCM_FORMAT_S16) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw.get(), unsigned(format_.channels)) < 0 ||
        snd_pcm_hw_params_set_rate(pcm_, hw.get(), unsigned(format_.rate), 0) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(pcm_, hw.get(), &bufferUs, &dir) < 0 ||
        snd_pcm_hw_params_set_period_time_near(pcm_, hw.get(), &periodUs, &dir) < 0 ||
        snd_pcm_hw_params(pcm_, hw.get()) < 0 ||
        snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer_) < 0 ||
        snd_pcm_hw_params_get_period_size(hw.get(), &period_, &dir) < 0)
        return false;

    snd_pcm_sw_params_t* swRaw = nullptr;
    if (snd_pcm_sw_params_malloc(&swRaw) < 0)
        return false;
    std::unique_ptr<snd_pcm_sw_params_t, SwParamsDeleter> sw(swRaw);
    snd_pcm_uframes_t boundary = 0;
    // Start on the first write; never stop on an underrun (the thread catches up, and
    // the end of a file is found from the delay, not from an underrun).
    return snd_pcm_sw_params_current(pcm_, sw.get()) >= 0 &&
           snd_pcm_sw_params_get_boundary(sw.get(), &boundary) >= 0 &&
           snd_pcm_sw_params_set_start_threshold(pcm_, sw.get(), 1) >= 0 &&
           snd_pcm_sw_params_set_stop_threshold(pcm_, sw.get(), boundary) >= 0 &&
           snd_pcm_sw_params_set_avail_min(pcm_, sw.get(), period_) >= 0 &&
           snd_pcm_sw_params(pcm_, sw.get()) >= 0;
}

} // namespace sonivane
