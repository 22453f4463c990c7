#pragma once

#include "platform/mixer/AlsaMixer.h"

#include <alsa/asoundlib.h>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace sonivane {

// One opened ALSA simple mixer, for the thread that serves it: every call checked, every
// failure an Error whose message names the device and the failing call with its
// snd_strerror text ("mixer \"default\" lost (snd_mixer_handle_events: ...)").
class AlsaMixerHandle {
public:
    // Opens the mixer of a control device such as "default" and loads its elements. With a
    // hung sound server this takes half a minute. CannotOpen on failure.
    static Result<MixerError, AlsaMixerHandle> Open(const std::string& device);

    // The element of that name (index 0) with a playback volume, or null.
    snd_mixer_elem_t* FindVolumeElement(const std::string& name) const;
    // The descriptors to poll for the mixer's events; Lost when it has none.
    Result<MixerError, std::vector<pollfd>> PollDescriptors() const;
    // Reads the events that woke a poll on `fds` (the mixer's own descriptors only). Lost
    // when the connection has failed: the sound server has gone.
    Result<MixerError> HandleEvents(pollfd* fds, unsigned count) const;
    // An Error of kind Lost naming this device and `cause`.
    Error<MixerError> Lost(const QString& cause) const;

    const std::string& device() const { return device_; }

private:
    struct Closer {
        void operator()(snd_mixer_t* mixer) const { (void)snd_mixer_close(mixer); }
    };
    AlsaMixerHandle(std::string device, snd_mixer_t* mixer);

    std::string device_;
    std::unique_ptr<snd_mixer_t, Closer> mixer_;
};

// The first channel's playback volume of an element; false when it cannot be read.
bool ReadVolume(snd_mixer_elem_t* elem, long& value);

// The text of an ALSA error code, as a QString.
QString AlsaErrorText(const char* call, int err);

} // namespace sonivane
