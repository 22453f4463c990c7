/*
 * Wraps one ALSA simple mixer handle. Open runs open, attach, register and load in that order and
 * turns any failure into a CannotOpen Error, while the handle's unique_ptr closes the mixer on
 * every path. On the serving thread, the handle then finds a volume element by name, hands out the
 * descriptors to poll, and processes the events that woke that poll. Each ALSA failure there
 * becomes a Lost Error, built by Lost so that its message names the device.
 */
#include "platform/mixer/AlsaMixerHandle.h"

#include <QString>
#include <algorithm>

namespace sonivane {
namespace {

// Deleter so that the selem id allocated in FindVolumeElement is freed on every return, including
// the null ones.
struct SelemIdFree {
    void operator()(snd_mixer_selem_id_t* id) const { snd_mixer_selem_id_free(id); }
};

QString DeviceText(const std::string& device) {
    return QString::fromLocal8Bit(device.data(), qsizetype(device.size()));
}

} // namespace

// Joins the failing call's name and snd_strerror's text, so the message reads as the call, a
// colon, then ALSA's description.
QString AlsaErrorText(const char* call, int err) {
    return QLatin1String(call) + QStringLiteral(": ") + QString::fromLocal8Bit(snd_strerror(err));
}

AlsaMixerHandle::AlsaMixerHandle(std::string device, snd_mixer_t* mixer)
    : device_(std::move(device)), mixer_(mixer) {}

Result<MixerError, AlsaMixerHandle> AlsaMixerHandle::Open(const std::string& device) {
    const auto failed = [&](const char* call, int err) {
        return Error<MixerError>{MixerError::CannotOpen,
                                 QStringLiteral("mixer \"%1\" cannot be opened (%2)")
                                     .arg(DeviceText(device), AlsaErrorText(call, err))};
    };
    snd_mixer_t* raw = nullptr;
    int err = snd_mixer_open(&raw, 0);
    if (err < 0)
        return failed("snd_mixer_open", err);
    // Built right after snd_mixer_open succeeds, so each later failing return drops the handle and
    // its Closer closes the half-set-up mixer.
    AlsaMixerHandle handle(device, raw);
    if ((err = snd_mixer_attach(raw, device.c_str())) < 0)
        return failed("snd_mixer_attach", err);
    if ((err = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0)
        return failed("snd_mixer_selem_register", err);
    if ((err = snd_mixer_load(raw)) < 0)
        return failed("snd_mixer_load", err);
    return handle;
}

snd_mixer_elem_t* AlsaMixerHandle::FindVolumeElement(const std::string& name) const {
    snd_mixer_selem_id_t* raw = nullptr;
    if (snd_mixer_selem_id_malloc(&raw) < 0)
        return nullptr;
    const std::unique_ptr<snd_mixer_selem_id_t, SelemIdFree> id(raw);
    snd_mixer_selem_id_set_name(raw, name.c_str());
    // Index 0 only: a second control with the same name is never found here.
    snd_mixer_selem_id_set_index(raw, 0);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer_.get(), raw);
    // An element found but without a playback volume counts as missing, just like no element at
    // all.
    return elem && snd_mixer_selem_has_playback_volume(elem) ? elem : nullptr;
}

Result<MixerError, std::vector<pollfd>> AlsaMixerHandle::PollDescriptors() const {
    // A negative count, which is an error, is clamped to an empty vector and reported as Lost, the
    // same as zero.
    const int count = snd_mixer_poll_descriptors_count(mixer_.get());
    std::vector<pollfd> fds(std::size_t(std::max(count, 0)));
    const int filled =
        count > 0 ? snd_mixer_poll_descriptors(mixer_.get(), fds.data(), unsigned(count)) : 0;
    if (filled <= 0)
        return Lost(QStringLiteral("no poll descriptors"));
    // Trims to the number actually filled, which can be fewer than counted.
    fds.resize(std::size_t(filled));
    return fds;
}

Result<MixerError> AlsaMixerHandle::HandleEvents(pollfd* fds, unsigned count) const {
    unsigned short revents = 0;
    // The sound server has gone: the descriptors stay readable and every further call
    // fails the same way.
    int err = snd_mixer_poll_descriptors_revents(mixer_.get(), fds, count, &revents);
    if (err < 0)
        return Lost(AlsaErrorText("snd_mixer_poll_descriptors_revents", err));
    // POLLNVAL and POLLERR are checked before snd_mixer_handle_events, so a dead connection ends
    // in Lost instead of being read again.
    if ((revents & POLLNVAL) != 0)
        return Lost(QStringLiteral("its descriptor was closed"));
    if ((revents & POLLERR) != 0)
        return Lost(QStringLiteral("error on its connection"));
    if ((err = snd_mixer_handle_events(mixer_.get())) < 0)
        return Lost(AlsaErrorText("snd_mixer_handle_events", err));
    return {};
}

Error<MixerError> AlsaMixerHandle::Lost(const QString& cause) const {
    return {MixerError::Lost,
            QStringLiteral("mixer \"%1\" lost (%2)").arg(DeviceText(device_), cause)};
}

bool ReadVolume(snd_mixer_elem_t* elem, long& value) {
    // Only the front-left channel is read, and only a zero return counts as success; a null
    // element returns false without calling ALSA.
    return elem &&
           snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
}

} // namespace sonivane
