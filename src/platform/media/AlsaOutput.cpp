#include "platform/media/AlsaOutput.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <unistd.h>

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

void WaitForEventFd(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
        std::uint64_t count = 0;
        if (::read(fd, &count, sizeof count) < 0)
            return; // already drained by an earlier read
    }
}

SoundOutput::OpenResult AlsaOutput::Open(AudioFormat format, const std::function<bool()>&) {
    Close();
    if (failedBefore_)
        snd_config_update_free_global(); // a server or a card may have appeared since
    snd_lib_error_set_handler(SilentAlsaError);
    failedBefore_ = true;
    recoveries_ = 0;
    if (const int rc = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        rc < 0) {
        pcm_ = nullptr;
        error_ = snd_strerror(rc);
        return OpenResult::Failed;
    }
    format_ = format;
    if (!Configure()) {
        error_ = "it does not take float frames at " + std::to_string(format.rate) + " Hz";
        Close();
        return OpenResult::Failed;
    }
    failedBefore_ = false;
    return OpenResult::Opened;
}

void AlsaOutput::Close() {
    if (pcm_)
        snd_pcm_close(pcm_); // the handle is gone either way
    pcm_ = nullptr;
}

std::int64_t AlsaOutput::Writable() {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail >= 0)
        return avail;
    // A server that went away gives -EPIPE and then fails recovery with -EIO.
    if (++recoveries_ > 2 || snd_pcm_recover(pcm_, int(avail), 1) < 0)
        return -1;
    return 0;
}

std::int64_t AlsaOutput::Write(const float* data, std::size_t frames) {
    const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm_, data, frames);
    if (wrote == -EAGAIN)
        return 0;
    if (wrote < 0) {
        if (++recoveries_ > 2 || snd_pcm_recover(pcm_, int(wrote), 1) < 0)
            return -1;
        return 0;
    }
    recoveries_ = 0;
    return wrote;
}

bool AlsaOutput::Drop() {
    return snd_pcm_drop(pcm_) >= 0 && snd_pcm_prepare(pcm_) >= 0;
}

std::optional<std::int64_t> AlsaOutput::Delay() {
    // Once the device has run dry (an underrun) everything has been played; its delay is
    // stale then.
    snd_pcm_sframes_t delay = 0;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_PREPARED)
        return 0; // nothing written since the last drop
    if (state != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm_, &delay) < 0)
        return 0;
    return std::max<std::int64_t>(delay, 0);
}

void AlsaOutput::Wait(int timeoutMs) {
    WaitForEventFd(wakeFd_, timeoutMs);
}

int AlsaOutput::RetryMs() const {
    const int rate = std::max(format_.rate, 1);
    return std::max(1, int(std::int64_t(period_) * 1000 / rate / 2));
}

bool AlsaOutput::Configure() {
    snd_pcm_hw_params_t* hwRaw = nullptr;
    if (snd_pcm_hw_params_malloc(&hwRaw) < 0)
        return false;
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsDeleter> hw(hwRaw);
    unsigned bufferUs = kBufferMicroseconds, periodUs = kPeriodMicroseconds;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm_, hw.get()) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw.get(), SND_PCM_FORMAT_FLOAT) < 0 ||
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
