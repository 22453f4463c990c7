#include "platform/media/PulseOutput.h"

#include "platform/media/AlsaOutput.h"
#include "version/Version.h"

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace sonivane {
namespace {

// Nothing needs a short latency while a file plays: a command corks and flushes the
// stream, and the next sound is written and started at once. So the server is asked for
// a long one, as a plain player's default: with latency adjustment it takes
// (tlength - 2 * minreq) / 2 = 200 ms for the sink (PipeWire: the stream's node.latency),
// and wakes no more often for us than for any other player.
constexpr std::uint32_t kTargetMs = 600;  // the latency asked for, sink and buffer together
constexpr std::uint32_t kRequestMs = 100; // the server asks for frames in steps of this
// What must be written before the stream starts by itself: less than the first write
// after a drop, so that the start never waits for the buffer to fill; the trigger at the
// start covers a shorter file.
constexpr std::uint32_t kStartMs = 20;
constexpr std::int64_t kAllowance = 4096; // frames written at once after a drop

constexpr char kApplicationName[] = "Sonivane";
constexpr char kApplicationId[] = SONIVANE_APP_ID; // also the icon's name

struct ProplistDeleter {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};

void ClearWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    std::uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0)
        return; // already drained
}

// The desktop entry's identity, on the connection and on the stream. No media role: the
// servers keep one level per role, which every music player would share with us; without
// one, they keep our level under our application id alone.
std::unique_ptr<pa_proplist, ProplistDeleter> Props() {
    std::unique_ptr<pa_proplist, ProplistDeleter> p(pa_proplist_new());
    if (p && (pa_proplist_sets(p.get(), PA_PROP_APPLICATION_NAME, kApplicationName) < 0 ||
              pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ID, kApplicationId) < 0 ||
              pa_proplist_sets(p.get(), PA_PROP_APPLICATION_ICON_NAME, kApplicationId) < 0))
        p.reset();
    return p;
}

} // namespace

PulseOutput::PulseOutput(int wakeFd) : wakeFd_(wakeFd), loop_(pa_mainloop_new()) {
    if (loop_) {
        pa_mainloop_api* api = pa_mainloop_get_api(loop_);
        wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, ClearWake, nullptr);
    }
}

PulseOutput::~PulseOutput() {
    CloseContext();
    if (wakeEvent_) {
        pa_mainloop_api* api = pa_mainloop_get_api(loop_);
        api->io_free(wakeEvent_);
    }
    if (loop_)
        pa_mainloop_free(loop_);
}

void PulseOutput::Iterate(int timeoutMs) {
    if (!loop_ || !wakeEvent_ ||
        pa_mainloop_prepare(loop_, timeoutMs < 0 ? -1 : timeoutMs * 1000) < 0 ||
        pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        WaitForEventFd(wakeFd_, timeoutMs); // never spin on a broken loop
}

bool PulseOutput::Op(pa_operation* op) {
    if (!op)
        return false;
    pa_operation_unref(op); // runs on; its answer needs no one
    return true;
}

bool PulseOutput::Finish(pa_operation* op, const std::function<bool()>& cancelled) {
    if (!op)
        return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !Lost() && !cancelled())
        Iterate(-1);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

void PulseOutput::CloseStream() {
    if (!stream_)
        return;
    pa_stream_disconnect(stream_); // tells the server; does not wait for it
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulseOutput::CloseContext() {
    CloseStream();
    if (!context_)
        return;
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseOutput::Close() {
    CloseContext();
}

bool PulseOutput::Lost() {
    return (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) ||
           (stream_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
}

SoundOutput::OpenResult PulseOutput::Open(AudioFormat format,
                                          const std::function<bool()>& cancelled) {
    if (!loop_ || !wakeEvent_)
        return OpenResult::Failed;
    if (Lost())
        CloseContext();
    if (stream_ && format_ == format && pa_stream_get_state(stream_) == PA_STREAM_READY)
        return OpenResult::Opened;
    CloseStream();

    if (!context_) {
        const auto props = Props();
        if (!props)
            return OpenResult::Failed;
        context_ =
            pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "Sonivane", props.get());
        if (!context_)
            return OpenResult::Failed;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            error_ = pa_strerror(pa_context_errno(context_));
            CloseContext();
            return OpenResult::Refused;
        }
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const int error = pa_context_errno(context_);
            error_ = pa_strerror(error);
            CloseContext();
            return error == PA_ERR_TIMEOUT ? OpenResult::Failed : OpenResult::Refused;
        }
        if (cancelled()) {
            CloseContext();
            return OpenResult::Cancelled;
        }
        Iterate(-1);
    }

    format_ = format;
    // Floats, as decoded: the server converts to its sink's format, with nothing cut
    // to 16 bits on the way.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(format.rate),
                              std::uint8_t(format.channels)};
    if (!pa_sample_spec_valid(&spec))
        return OpenResult::Failed;
    // The WAV order of channels, in which libsndfile hands out every file's channels; the
    // server's default order knows no more than 6, and 7 or 8 channels would fail.
    pa_channel_map map{};
    if (!pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX))
        return OpenResult::Failed;
    const auto props = Props();
    stream_ = pa_stream_new_with_proplist(context_, "Playback", &spec, &map, props.get());
    if (!stream_)
        return OpenResult::Failed;
    const auto bytes = [&](std::uint32_t ms) {
        return std::uint32_t(pa_usec_to_bytes(pa_usec_t(ms) * PA_USEC_PER_MSEC, &spec));
    };
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = bytes(kTargetMs);
    attr.prebuf = bytes(kStartMs);
    attr.minreq = bytes(kRequestMs);
    attr.fragsize = std::uint32_t(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    corked_ = true;
    allowance_ = 0;
    // The stream starts at the remembered volume: no frame can sound at another level.
    pa_cvolume volume{};
    const bool withVolume =
        startVolume_ && pa_cvolume_set(&volume, spec.channels, pa_volume_t(*startVolume_));
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, withVolume ? &volume : nullptr,
                                   nullptr) < 0) {
        CloseStream();
        return OpenResult::Failed;
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) {
            // PipeWire's PulseAudio service ignores the volume given at connect: it is set
            // once more on the corked stream, ahead of any frame. Waited for, so that a
            // level the slider sends once the stream is known cannot be overtaken by it.
            if (withVolume &&
                !Finish(pa_context_set_sink_input_volume(context_, pa_stream_get_index(stream_),
                                                         &volume, nullptr, nullptr),
                        cancelled)) {
                const bool wasCancelled = cancelled();
                error_ = pa_strerror(pa_context_errno(context_));
                CloseContext();
                return wasCancelled ? OpenResult::Cancelled : OpenResult::Failed;
            }
            return OpenResult::Opened;
        }
        if (!PA_STREAM_IS_GOOD(state) || Lost()) {
            error_ = pa_strerror(pa_context_errno(context_));
            CloseContext();
            return OpenResult::Failed;
        }
        if (cancelled()) {
            CloseContext();
            return OpenResult::Cancelled;
        }
        Iterate(-1);
    }
}

std::optional<std::uint32_t> PulseOutput::Index() const {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return std::nullopt;
    const std::uint32_t index = pa_stream_get_index(stream_);
    if (index == PA_INVALID_INDEX)
        return std::nullopt;
    return index;
}

std::int64_t PulseOutput::Writable() {
    if (!stream_ || Lost())
        return -1;
    const std::size_t n = pa_stream_writable_size(stream_);
    if (n == std::size_t(-1))
        return -1;
    return std::max(std::int64_t(n / FrameBytes()), allowance_);
}

std::int64_t PulseOutput::Write(const float* data, std::size_t frames) {
    if (!stream_ ||
        pa_stream_write(stream_, data, frames * FrameBytes(), nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return -1;
    allowance_ = std::max<std::int64_t>(0, allowance_ - std::int64_t(frames));
    return std::int64_t(frames);
}

bool PulseOutput::Start() {
    if (!stream_)
        return false;
    if (corked_) {
        if (!Op(pa_stream_cork(stream_, 0, nullptr, nullptr)))
            return false;
        corked_ = false;
    }
    // A fresh timing report soon after the start keeps the position close from the first
    // frame on.
    return Op(pa_stream_trigger(stream_, nullptr, nullptr)) &&
           Op(pa_stream_update_timing_info(stream_, nullptr, nullptr));
}

bool PulseOutput::Drop() {
    if (!stream_)
        return false;
    if (!corked_) {
        if (!Op(pa_stream_cork(stream_, 1, nullptr, nullptr)))
            return false;
        corked_ = true;
    }
    allowance_ = kAllowance;
    return Op(pa_stream_flush(stream_, nullptr, nullptr));
}

std::optional<std::int64_t> PulseOutput::Delay() {
    // From the server's last timing report, with our writes since added and the time since
    // taken off while it plays. libpulse's own interpolation runs ahead after a corked start.
    const pa_timing_info* t = stream_ ? pa_stream_get_timing_info(stream_) : nullptr;
    if (!t || t->write_index_corrupt || t->read_index_corrupt)
        return std::nullopt;
    const std::int64_t queued = (t->write_index - t->read_index) / std::int64_t(FrameBytes());
    if (queued <= 0 && !t->playing)
        return 0; // ran dry: everything has been played
    std::int64_t usec = std::int64_t(t->sink_usec);
    if (t->playing && !corked_)
        usec -= std::int64_t(pa_timeval_age(&t->timestamp));
    const std::int64_t frames = queued + usec * format_.rate / std::int64_t(PA_USEC_PER_SEC);
    return std::max<std::int64_t>(frames, 0);
}

void PulseOutput::Wait(int timeoutMs) {
    Iterate(timeoutMs);
}

} // namespace sonivane
