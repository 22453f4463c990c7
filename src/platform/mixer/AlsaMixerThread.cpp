/*
 * Runs the mixer's thread. Run opens the mixer, lets Serve publish its lines and Watch it until it
 * fails or the owner stops, then pauses with a doubling back-off and tries again. Watch waits in
 * one poll on the mixer's descriptors plus the wake descriptor. A wake makes the owner's queued
 * writes through Write, and mixer events go through HandleEvents. Refresh then copies changed
 * volumes into the shared lines and emits Changed. State the owner reads changes only under the
 * mutex, while the ALSA calls in Write and Refresh run outside it.
 */
#include "platform/mixer/AlsaMixerThread.h"

#include "platform/log/LogCategories.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// Between attempts to open: a pause that starts short and doubles up to the longest.
constexpr auto kFirstPause = 250ms;
constexpr auto kLongestPause = 2000ms;

} // namespace

void AlsaMixer::Shared::Run() {
    // Successive failed attempts wait 250, 500, 1000, 2000, 2000 ms; the pause goes back to 250 ms
    // once an open has been published.
    auto pause = kFirstPause;
    bool failed = false;
    for (;;) {
        // ALSA reads its configuration once, and "default" reaches the sound server only
        // when the server ran at that time: read it again after a failure.
        if (failed)
            (void)snd_config_update_free_global();
        { // the mixer closes before the pause
            // Scoped so the handle, and with it the ALSA mixer, is closed before Pause waits.
            const Result<MixerError, AlsaMixerHandle> mixer = AlsaMixerHandle::Open(device);
            failed = !mixer;
            if (mixer) {
                // Only a successful Publish increments openings, so a change means the mixer was
                // actually served and the back-off restarts.
                const unsigned before = openings; // written by this thread only
                const Result<MixerError> served = Serve(mixer.value());
                if (openings != before)
                    pause = kFirstPause;
                if (!served)
                    LogFailure(served.error());
            } else {
                LogFailure(mixer.error());
                // Wakes an owner waiting for the first attempt and records why the mixer is
                // closed.
                Attempted(mixer.error());
            }
        }
        if (!Pause(pause))
            break;
        pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
    }
    // finished is set under the mutex, so an owner waiting on changed sees it together with the
    // notification.
    const std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
}

void AlsaMixer::Shared::Attempted(const std::optional<Error<MixerError>>& failure) {
    const std::lock_guard lock(mutex);
    attempted = true;
    open = false;
    // With no failure, as when stopping, closedBy keeps its previous text.
    if (failure)
        closedBy = failure->message;
    changed.notify_all();
}

void AlsaMixer::Shared::LogFailure(const Error<MixerError>& error) {
    // Only the first failure of a series is logged; Serve clears lost once the mixer is open
    // again, and nothing is logged while the owner stops.
    if (lost || Stopping())
        return;
    if (error.kind == MixerError::CannotOpen)
        qCWarning(lcMixer, "%s; trying again", qUtf8Printable(error.message));
    else
        qCWarning(lcMixer, "%s; opening it again when the sound server is back",
                  qUtf8Printable(error.message));
    lost = true;
}

std::vector<AlsaMixer::Shared::Line>
AlsaMixer::Shared::FindLines(const AlsaMixerHandle& mixer,
                             std::vector<snd_mixer_elem_t*>& elems) const {
    std::vector<Line> found;
    // elems is filled in step with names, so index i of elems, of the result and of names all
    // refer to the same line.
    elems.clear();
    for (const std::string& name : names) {
        snd_mixer_elem_t* elem = mixer.FindVolumeElement(name);
        Line line;
        if (elem && snd_mixer_selem_get_playback_volume_range(elem, &line.min, &line.max) == 0 &&
            ReadVolume(elem, line.value)) {
            line.present = true;
        } else {
            // A line whose range or value cannot be read counts as missing: its element is null,
            // so Write and Refresh skip it, and present stays false.
            elem = nullptr;
        }
        elems.push_back(elem);
        found.push_back(line);
    }
    return found;
}

bool AlsaMixer::Shared::Publish(std::vector<Line> found) {
    const std::lock_guard lock(mutex);
    // attempted is set and waiters are notified even when stopping, so an owner waiting for the
    // first attempt is never left waiting.
    attempted = true;
    changed.notify_all();
    if (stopping)
        return false;
    open = true;
    ++openings;
    closedBy.clear();
    lines = std::move(found);
    // Pending writes are dropped, and the lines start from the values just read from this mixer.
    writes.clear();
    Emit(Event::Opened);
    return true;
}

Result<MixerError> AlsaMixer::Shared::Serve(const AlsaMixerHandle& mixer) {
    std::vector<snd_mixer_elem_t*> elems;
    std::vector<Line> found = FindLines(mixer, elems);
    Result<MixerError, std::vector<pollfd>> polled = mixer.PollDescriptors();
    if (!polled) {
        // When the owner stops, Attempted gets no failure and Serve returns success, so nothing is
        // logged or stored as the cause.
        const bool stopping = Stopping();
        Attempted(stopping ? std::nullopt : std::optional(polled.error()));
        if (stopping)
            return {};
        return polled.error();
    }
    if (!Publish(std::move(found)))
        return {};
    // lost still true means a failure was logged earlier, so the reopening is logged as a warning
    // to match.
    if (lost)
        qCWarning(lcMixer, "mixer \"%s\" open again", device.c_str());
    else
        qCDebug(lcMixer, "mixer \"%s\" open", device.c_str());
    lost = false;
    const std::optional<Error<MixerError>> failure = Watch(mixer, elems, std::move(polled.value()));
    const std::lock_guard lock(mutex);
    // Once open is false, LineLocked with mustBeOpen reports Closed, using closedBy when a failure
    // set it.
    open = false;
    if (!failure)
        return {};
    closedBy = failure->message;
    return *failure;
}

std::optional<Error<MixerError>>
AlsaMixer::Shared::Watch(const AlsaMixerHandle& mixer, const std::vector<snd_mixer_elem_t*>& elems,
                         std::vector<pollfd> fds) {
    const auto mixerFds = unsigned(fds.size());
    // The wake descriptor goes last; mixerFds counts only the mixer's own, which are all that
    // HandleEvents receives.
    fds.push_back(pollfd{wake.fd(), POLLIN, 0});
    std::optional<Error<MixerError>> failure;
    for (;;) {
        for (pollfd& fd : fds)
            fd.revents = 0;
        // Infinite timeout: only mixer events, a wake or a signal end the wait, and EINTR just
        // repeats the loop.
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            failure =
                mixer.Lost(QStringLiteral("poll: ") + QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        // The stop is checked after each wake-up, before any write or event handling.
        if (Stopping())
            break;
        if (fds.back().revents != 0) {
            // Drained before Write, so a wake sent during Write causes one more round instead of
            // being lost.
            wake.Drain();
            Write(elems);
        }
        if (std::any_of(fds.begin(), fds.begin() + mixerFds,
                        [](const pollfd& fd) { return fd.revents != 0; })) {
            if (Result<MixerError> handled = mixer.HandleEvents(fds.data(), mixerFds); !handled) {
                failure = handled.error();
                break;
            }
        }
        // Runs after every wake-up, including pure wakes, so the shared values follow what the
        // mixer now holds.
        Refresh(elems);
    }
    return failure;
}

void AlsaMixer::Shared::Write(const std::vector<snd_mixer_elem_t*>& elems) {
    std::map<int, long> todo;
    {
        const std::lock_guard lock(mutex);
        // Copied so that the ALSA calls below run without the mutex.
        todo = writes;
    }
    for (const auto& [line, value] : todo) {
        snd_mixer_elem_t* elem = elems[std::size_t(line)];
        if (!elem)
            continue;
        // A failure here shows as a failed event next; what the owner set stays until then.
        if (const int err = snd_mixer_selem_set_playback_volume_all(elem, value); err < 0)
            qCDebug(lcMixer, "mixer \"%s\": cannot set \"%s\" to %ld (%s)", device.c_str(),
                    names[std::size_t(line)].c_str(), value,
                    qUtf8Printable(AlsaErrorText("snd_mixer_selem_set_playback_volume_all", err)));
    }
    const std::lock_guard lock(mutex);
    for (const auto& [line, value] : todo) {
        const auto pending = writes.find(line);
        if (pending != writes.end() && pending->second == value)
            writes.erase(pending);
    }
}

void AlsaMixer::Shared::Refresh(const std::vector<snd_mixer_elem_t*>& elems) {
    // Volumes are read without the mutex, then compared and stored under it.
    std::vector<long> seen(elems.size());
    std::vector<bool> read(elems.size());
    for (std::size_t i = 0; i < elems.size(); ++i)
        read[i] = ReadVolume(elems[i], seen[i]);
    const std::lock_guard lock(mutex);
    bool change = false;
    for (std::size_t i = 0; i < elems.size(); ++i) {
        // A write not yet made would be undone by the value from before it.
        if (!read[i] || writes.count(int(i)) != 0 || lines[i].value == seen[i])
            continue;
        lines[i].value = seen[i];
        change = true;
    }
    if (change)
        Emit(Event::Changed);
}

bool AlsaMixer::Shared::Pause(std::chrono::milliseconds pause) {
    // Stale wakes are drained first so they do not cut the pause short; a stop drained here is
    // still caught by the Stopping check that follows.
    wake.Drain();
    if (Stopping())
        return false;
    pollfd fd{wake.fd(), POLLIN, 0};
    // A thread that cannot wait ends rather than spins; an interrupted pause just ends early.
    if (::poll(&fd, 1, int(pause.count())) < 0 && errno != EINTR)
        return false;
    return !Stopping();
}

Result<MixerError, AlsaMixer::Shared::Line*> AlsaMixer::Shared::LineLocked(int line,
                                                                           bool mustBeOpen) {
    // The index is checked against names, which is fixed, before lines, which stays empty until
    // the first Publish.
    if (line < 0 || std::size_t(line) >= names.size())
        return Error<MixerError>{
            MixerError::NoSuchLine,
            QStringLiteral("mixer \"%1\" has no line %2").arg(DeviceText()).arg(line)};
    // Empty lines means the mixer was never opened; mustBeOpen also rejects a mixer that was open
    // and has since closed.
    if (lines.empty() || (mustBeOpen && !open))
        // The failure that closed it names the device already.
        return Error<MixerError>{MixerError::Closed,
                                 closedBy.isEmpty()
                                     ? QStringLiteral("mixer \"%1\" is not open").arg(DeviceText())
                                     : closedBy};
    Line& state = lines[std::size_t(line)];
    if (!state.present)
        return Error<MixerError>{
            MixerError::NoSuchLine,
            QStringLiteral("mixer \"%1\" has no playback volume \"%2\"")
                .arg(DeviceText(), QString::fromLocal8Bit(names[std::size_t(line)]))};
    // The pointer is into lines and is valid only while the caller holds the mutex.
    return &state;
}

} // namespace sonivane
