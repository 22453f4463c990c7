#include "platform/mixer/AlsaMixer.h"

#include <QSocketNotifier>
#include <alsa/asoundlib.h>
#include <vector>

namespace sonivane {
namespace {

// ALSA and its plugins print their failures ("ALSA lib ...") to stderr; ours stay
// inside.
void SilentErrors(const char*, int, const char*, int, const char*, ...) {}

struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const { (void)snd_mixer_close(mixer); }
};

struct SelemIdFree {
    void operator()(snd_mixer_selem_id_t* id) const { snd_mixer_selem_id_free(id); }
};

} // namespace

struct AlsaMixer::Impl {
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer;
    std::vector<snd_mixer_elem_t*> lines;
    // Declared after the mixer, so they go before its descriptors are closed.
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    std::function<void()> onChange;

    snd_mixer_elem_t* Line(int line) const {
        return line >= 0 && std::size_t(line) < lines.size() ? lines[std::size_t(line)] : nullptr;
    }

    void HandleEvents() {
        if (!mixer)
            return;
        const int handled = snd_mixer_handle_events(mixer.get());
        if (handled < 0) {
            // The sound server has gone: the descriptors stay readable and every
            // further call fails the same way, so the mixer is closed for good.
            Close();
            return;
        }
        for (int i = 0; i < handled && onChange; ++i)
            onChange();
    }

    void Close() {
        // This may run inside a notifier's own signal: they are only disabled here
        // and deleted with the mixer object.
        for (auto& notifier : notifiers)
            notifier->setEnabled(false);
        lines.clear();
        mixer.reset();
    }
};

AlsaMixer::AlsaMixer(const char* device) : impl_(std::make_unique<Impl>()) {
    (void)snd_lib_error_set_handler(SilentErrors);
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0)
        return;
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer(raw);
    if (snd_mixer_attach(raw, device) < 0)
        return;
    if (snd_mixer_selem_register(raw, nullptr, nullptr) < 0)
        return;
    if (snd_mixer_load(raw) < 0)
        return;
    impl_->mixer = std::move(mixer);
}

AlsaMixer::~AlsaMixer() = default;

bool AlsaMixer::IsOpen() const {
    return impl_->mixer != nullptr;
}

int AlsaMixer::FindVolumeLine(const char* name) {
    if (!impl_->mixer)
        return -1;
    snd_mixer_selem_id_t* raw = nullptr;
    if (snd_mixer_selem_id_malloc(&raw) < 0)
        return -1;
    const std::unique_ptr<snd_mixer_selem_id_t, SelemIdFree> id(raw);
    snd_mixer_selem_id_set_name(raw, name);
    snd_mixer_selem_id_set_index(raw, 0);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(impl_->mixer.get(), raw);
    if (!elem || !snd_mixer_selem_has_playback_volume(elem))
        return -1;
    impl_->lines.push_back(elem);
    return int(impl_->lines.size() - 1);
}

bool AlsaMixer::Range(int line, long& min, long& max) const {
    snd_mixer_elem_t* elem = impl_->Line(line);
    return elem && snd_mixer_selem_get_playback_volume_range(elem, &min, &max) == 0;
}

bool AlsaMixer::Volume(int line, long& value) {
    impl_->HandleEvents();
    snd_mixer_elem_t* elem = impl_->Line(line);
    return elem &&
           snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
}

bool AlsaMixer::SetVolume(int line, long value) {
    snd_mixer_elem_t* elem = impl_->Line(line);
    return elem && snd_mixer_selem_set_playback_volume_all(elem, value) == 0;
}

void AlsaMixer::Watch(std::function<void()> onChange) {
    impl_->notifiers.clear();
    impl_->onChange = std::move(onChange);
    if (!impl_->mixer)
        return;
    const int count = snd_mixer_poll_descriptors_count(impl_->mixer.get());
    if (count <= 0)
        return;
    std::vector<pollfd> fds(static_cast<std::size_t>(count));
    const int filled = snd_mixer_poll_descriptors(impl_->mixer.get(), fds.data(), unsigned(count));
    if (filled <= 0)
        return;
    fds.resize(static_cast<std::size_t>(filled));
    Impl* impl = impl_.get();
    for (const pollfd& fd : fds) {
        if (!(fd.events & (POLLIN | POLLPRI)))
            continue;
        auto notifier = std::make_unique<QSocketNotifier>(fd.fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [impl] { impl->HandleEvents(); });
        impl_->notifiers.push_back(std::move(notifier));
    }
}

} // namespace sonivane
