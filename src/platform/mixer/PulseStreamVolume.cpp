#include "platform/mixer/PulseStreamVolume.h"

#include "platform/log/LogCategories.h"
#include "platform/media/StreamLink.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <string>
#include <unistd.h>

namespace sonivane {
namespace {

// A server that accepts the connection but never answers gets this long before the
// connection is made anew.
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;
// Between attempts to connect: a pause that starts short and doubles up to the longest.
constexpr pa_usec_t kFirstPause = PA_USEC_PER_SEC / 4;
constexpr pa_usec_t kLongestPause = 2 * PA_USEC_PER_SEC;

struct MainloopFree {
    void operator()(pa_threaded_mainloop* mainloop) const { pa_threaded_mainloop_free(mainloop); }
};

struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

// Answers come through the callbacks; nobody waits on the operation itself.
bool Started(pa_operation* operation) {
    if (!operation)
        return false;
    pa_operation_unref(operation);
    return true;
}

} // namespace

// Nothing here waits for the server: the connection is made, and made again after the
// server has gone, by the main loop's thread, with a timer for the pauses between
// attempts.
struct PulseStreamVolume::Impl {
    Impl(std::function<void(StreamVolumeChange)> onChange, std::shared_ptr<StreamLink> link)
        : onChange(std::move(onChange)), link(std::move(link)) {}
    ~Impl();
    void Start();

    // On the main loop's thread, or with its lock held.
    void Connect();
    void Retry(pa_usec_t after);
    static void StateChanged(pa_context* context, void* self);
    static void TimerFired(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);
    static void SinkInputEvent(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);
    static void SinkInputInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                              void* self);
    // Sets the remembered volume on one stream of ours.
    Result<StreamVolumeError> Apply(std::uint32_t index, std::uint8_t channels);
    // Logs a failure once: nothing more until the connection is back.
    void LogLoss(const char* what, int error);
    bool Ours(const pa_sink_input_info& info) const;
    void Remember(int value);

    const std::function<void(StreamVolumeChange)> onChange;
    const std::shared_ptr<StreamLink> link; // the channel's stream, if known
    const std::string pid = std::to_string(::getpid());
    std::unique_ptr<pa_threaded_mainloop, MainloopFree> mainloop;

    // All below is guarded by the mainloop lock.
    std::unique_ptr<pa_context, ContextUnref> context;
    pa_time_event* timer = nullptr; // the connect timeout, or the pause before the next attempt
    pa_usec_t pause = kFirstPause;
    bool connected = false;
    bool lost = false; // a failure has been logged and the connection is not back yet
    int volume = kMaxVolume;
    bool volumeKnown = false;                      // set by us or seen on a stream of ours
    bool chosen = false;                           // set by us
    std::map<std::uint32_t, std::uint8_t> streams; // sink input index -> channels
};

PulseStreamVolume::Impl::~Impl() {
    if (!mainloop)
        return;
    {
        MainloopLock lock(mainloop.get());
        if (timer)
            pa_threaded_mainloop_get_api(mainloop.get())->time_free(timer);
        if (context) {
            pa_context_set_state_callback(context.get(), nullptr, nullptr);
            pa_context_set_subscribe_callback(context.get(), nullptr, nullptr);
            pa_context_disconnect(context.get());
            context.reset();
        }
    }
    // The loop's thread waits on nothing but its poll, so this returns at once.
    pa_threaded_mainloop_stop(mainloop.get());
}

void PulseStreamVolume::Impl::Start() {
    mainloop.reset(pa_threaded_mainloop_new());
    if (mainloop && pa_threaded_mainloop_start(mainloop.get()) < 0)
        mainloop.reset();
    if (!mainloop) {
        // Without a loop nothing reaches the server; the volume is only remembered.
        qCWarning(lcMixer, "stream volume: cannot start libpulse's main loop");
        return;
    }
    MainloopLock lock(mainloop.get());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop.get());
    timer = api->time_new(api, nullptr, TimerFired, this); // disabled until restarted
    if (timer)
        Connect();
    else
        qCWarning(lcMixer, "stream volume: cannot create a timer in libpulse's main loop");
}

void PulseStreamVolume::Impl::Connect() {
    connected = false;
    streams.clear();
    if (context) {
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_set_subscribe_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
    }
    context.reset(pa_context_new(pa_threaded_mainloop_get_api(mainloop.get()), "Sonivane"));
    if (!context) {
        // Out of memory: no more attempts.
        qCWarning(lcMixer, "stream volume: cannot create a sound server context");
        return;
    }
    pa_context_set_state_callback(context.get(), StateChanged, this);
    pa_context_set_subscribe_callback(context.get(), SinkInputEvent, this);
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Retry(pause);
        return;
    }
    // A missing server may have failed the connection already, with its retry set.
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
        pa_context_rttime_restart(context.get(), timer, pa_rtclock_now() + kConnectTimeout);
}

void PulseStreamVolume::Impl::Retry(pa_usec_t after) {
    connected = false;
    streams.clear();
    pa_context_rttime_restart(context.get(), timer, pa_rtclock_now() + after);
    pause = std::min(2 * pause, kLongestPause);
}

void PulseStreamVolume::Impl::StateChanged(pa_context* context, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        // The server has gone; what was set stays remembered.
        impl->LogLoss(impl->connected ? "connection to the sound server lost"
                                      : "cannot connect to the sound server",
                      pa_context_errno(context));
        impl->Retry(impl->pause);
        return;
    }
    if (state != PA_CONTEXT_READY)
        return;
    pa_context_rttime_restart(context, impl->timer, PA_USEC_INVALID);
    impl->pause = kFirstPause;
    // Streams of ours that are already playing.
    if (!Started(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) ||
        !Started(pa_context_get_sink_input_info_list(context, SinkInputInfo, self))) {
        impl->LogLoss("the sound server refused a request", pa_context_errno(context));
        impl->Retry(impl->pause);
        return;
    }
    impl->connected = true;
    if (impl->lost)
        qCWarning(lcMixer, "stream volume: connected to the sound server again");
    else
        qCDebug(lcMixer, "stream volume: connected to the sound server");
    impl->lost = false;
}

void PulseStreamVolume::Impl::TimerFired(pa_mainloop_api*, pa_time_event*, const timeval*,
                                         void* self) {
    // The pause after a failure has ended, or the server has not answered in time.
    auto* impl = static_cast<Impl*>(self);
    if (impl->connected)
        return;
    if (impl->context && PA_CONTEXT_IS_GOOD(pa_context_get_state(impl->context.get())))
        impl->LogLoss("the sound server does not answer", PA_ERR_TIMEOUT);
    impl->Connect();
}

void PulseStreamVolume::Impl::LogLoss(const char* what, int error) {
    if (lost)
        return;
    lost = true;
    qCWarning(lcMixer, "stream volume: %s (%s); trying again until it is back", what,
              pa_strerror(error));
}

void PulseStreamVolume::Impl::SinkInputEvent(pa_context* context, pa_subscription_event_type_t type,
                                             std::uint32_t index, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        return;
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        impl->streams.erase(index);
        return;
    }
    (void)Started(pa_context_get_sink_input_info(context, index, SinkInputInfo, self));
}

void PulseStreamVolume::Impl::SinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol,
                                            void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (eol != 0 || !info || !info->has_volume || info->volume.channels == 0)
        return;
    if (!impl->Ours(*info))
        return;
    const bool appeared = impl->streams.insert_or_assign(info->index, info->volume.channels).second;
    // The server allows more than 100 %; our line ends there.
    const int seen = int(std::min<pa_volume_t>(info->volume.values[0], kMaxVolume));
    if (appeared && impl->volumeKnown && !impl->link) {
        // A stream of ours that appears takes the volume the user chose.
        if (seen != impl->volume)
            (void)impl->Apply(info->index, info->volume.channels); // logged there
        return;
    }
    impl->volumeKnown = true;
    if (seen != impl->volume) {
        impl->Remember(seen);
        if (impl->onChange)
            impl->onChange(impl->chosen ? StreamVolumeChange::Outside
                                        : StreamVolumeChange::Restored);
    }
}

bool PulseStreamVolume::Impl::Ours(const pa_sink_input_info& info) const {
    if (link) {
        if (const auto stream = link->Current())
            return info.index == stream->index;
    }
    const char* owner = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    return owner && pid == owner;
}

void PulseStreamVolume::Impl::Remember(int value) {
    volume = value;
    if (link)
        link->SetStartVolume(std::uint32_t(value));
}

Result<StreamVolumeError> PulseStreamVolume::Impl::Apply(std::uint32_t index,
                                                         std::uint8_t channels) {
    pa_cvolume volumes;
    int error = PA_ERR_INVALID;
    // An answer to a question asked before this change may still come and show the
    // old volume for a moment; the change's own event follows and puts it right.
    if (pa_cvolume_set(&volumes, channels, pa_volume_t(volume)) &&
        Started(pa_context_set_sink_input_volume(context.get(), index, &volumes, nullptr, nullptr)))
        return {};
    if (channels != 0 && channels <= PA_CHANNELS_MAX)
        error = pa_context_errno(context.get());
    Error<StreamVolumeError> refused{
        StreamVolumeError::Refused,
        QStringLiteral("stream volume: the sound server refused volume %1 for stream #%2 (%3)")
            .arg(volume)
            .arg(index)
            .arg(QString::fromUtf8(pa_strerror(error)))};
    qCDebug(lcMixer, "%s", qUtf8Printable(refused.message));
    return refused;
}

PulseStreamVolume::PulseStreamVolume(std::function<void(StreamVolumeChange)> onChange,
                                     std::shared_ptr<StreamLink> link)
    : impl_(std::make_unique<Impl>(std::move(onChange), std::move(link))) {
    impl_->Start();
}

PulseStreamVolume::~PulseStreamVolume() = default;

bool PulseStreamVolume::IsConnected() const {
    if (!impl_->mainloop)
        return false;
    MainloopLock lock(impl_->mainloop.get());
    return impl_->connected;
}

int PulseStreamVolume::Volume() const {
    if (!impl_->mainloop)
        return impl_->volume;
    MainloopLock lock(impl_->mainloop.get());
    return impl_->volume;
}

Result<StreamVolumeError> PulseStreamVolume::SetVolume(int volume) {
    volume = std::clamp(volume, 0, kMaxVolume);
    if (!impl_->mainloop) {
        impl_->Remember(volume);
        impl_->volumeKnown = true;
        impl_->chosen = true;
        return Error<StreamVolumeError>{
            StreamVolumeError::NotStarted,
            QStringLiteral("stream volume: %1 is only remembered: libpulse's main loop "
                           "could not be started")
                .arg(volume)};
    }
    MainloopLock lock(impl_->mainloop.get());
    impl_->Remember(volume);
    impl_->volumeKnown = true;
    impl_->chosen = true;
    // Not connected: the value goes to our streams once the connection stands.
    if (!impl_->connected)
        return {};
    if (impl_->link) {
        // The channel's own stream, by its index; a later one starts at this volume.
        if (const auto stream = impl_->link->Current())
            return impl_->Apply(stream->index, stream->channels);
        return {};
    }
    Result<StreamVolumeError> result;
    for (const auto& [index, channels] : impl_->streams)
        if (Result<StreamVolumeError> applied = impl_->Apply(index, channels); !applied)
            result = std::move(applied);
    return result;
}

} // namespace sonivane
