#include "platform/mixer/AlsaMixer.h"

#include "platform/log/LogCategories.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

// The mixer's thread answers a stop at once unless a hung server holds it inside a
// library call; the owner waits this long for it and then leaves it.
constexpr auto kStopWait = 200ms;
// Between attempts to open: a pause that starts short and doubles up to the longest.
constexpr auto kFirstPause = 250ms;
constexpr auto kLongestPause = 2000ms;

// ALSA and its plugins print their failures ("ALSA lib ...") to stderr; ours stay
// inside.
void SilentErrors(const char*, int, const char*, int, const char*, ...) {}

struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const { (void)snd_mixer_close(mixer); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerCloser>;

struct SelemIdFree {
    void operator()(snd_mixer_selem_id_t* id) const { snd_mixer_selem_id_free(id); }
};

// Wakes the mixer's thread from its poll.
class WakeFd {
public:
    WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0)
            (void)::close(fd_);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    int fd() const { return fd_; }
    // False only when the descriptor is broken: a full counter (EAGAIN) wakes as well.
    bool Signal() const {
        const std::uint64_t one = 1;
        return ::write(fd_, &one, sizeof one) == sizeof one || errno == EAGAIN;
    }
    // False only when the descriptor is broken: EAGAIN means nothing was signalled.
    bool Drain() const {
        std::uint64_t count = 0;
        return ::read(fd_, &count, sizeof count) == sizeof count || errno == EAGAIN;
    }

private:
    const int fd_;
};

// The open mixer, or null with `why` naming the call that failed and its error.
MixerPtr Open(const std::string& device, std::string& why) {
    snd_mixer_t* raw = nullptr;
    int err = snd_mixer_open(&raw, 0);
    if (err < 0) {
        why = std::string("snd_mixer_open: ") + snd_strerror(err);
        return {};
    }
    MixerPtr mixer(raw);
    const char* step = "snd_mixer_attach";
    err = snd_mixer_attach(raw, device.c_str());
    if (err >= 0) {
        step = "snd_mixer_selem_register";
        err = snd_mixer_selem_register(raw, nullptr, nullptr);
    }
    if (err >= 0) {
        step = "snd_mixer_load";
        err = snd_mixer_load(raw);
    }
    if (err < 0) {
        why = std::string(step) + ": " + snd_strerror(err);
        return {};
    }
    return mixer;
}

// The element of that name with a playback volume, or null.
snd_mixer_elem_t* FindVolumeElement(snd_mixer_t* mixer, const std::string& name) {
    snd_mixer_selem_id_t* raw = nullptr;
    if (snd_mixer_selem_id_malloc(&raw) < 0)
        return nullptr;
    const std::unique_ptr<snd_mixer_selem_id_t, SelemIdFree> id(raw);
    snd_mixer_selem_id_set_name(raw, name.c_str());
    snd_mixer_selem_id_set_index(raw, 0);
    snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, raw);
    return elem && snd_mixer_selem_has_playback_volume(elem) ? elem : nullptr;
}

bool ReadVolume(snd_mixer_elem_t* elem, long& value) {
    return elem &&
           snd_mixer_selem_get_playback_volume(elem, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
}

} // namespace

// What the owner and the mixer's thread share. The thread holds it too, so that it
// stays valid for a thread that the owner has left behind.
struct AlsaMixer::Shared {
    struct Line {
        bool present = false;
        long min = 0;
        long max = 0;
        long value = 0;
    };

    Shared(std::string device, std::vector<std::string> names, std::function<void(Event)> onEvent)
        : device(std::move(device)), names(std::move(names)), onEvent(std::move(onEvent)) {}

    // The mixer's thread: open, serve until the mixer fails, pause, again.
    void Run();
    // Serves an open mixer until it fails or the owner stops; false when it could not
    // be served at all. `why` names the failure that ended it, if one did.
    bool Serve(snd_mixer_t* mixer, std::string& why);
    // Makes the owner's writes; false when the mixer failed.
    void Write(const std::vector<snd_mixer_elem_t*>& elems);
    // Reads the lines after events; tells the owner about changes.
    void Refresh(const std::vector<snd_mixer_elem_t*>& elems);
    // Waits for the pause or a stop; false on a stop.
    bool Pause(std::chrono::milliseconds pause);
    bool Stopping() {
        const std::lock_guard lock(mutex);
        return stopping;
    }
    // With the mutex held, so that the owner cannot go meanwhile.
    void Emit(Event event) const {
        if (onEvent)
            onEvent(event);
    }
    bool Valid(int line) const { return line >= 0 && std::size_t(line) < lines.size(); }

    const std::string device;
    const std::vector<std::string> names;
    const WakeFd wake;
    // The mixer's thread only: a loss, or an open that failed, has been logged and the
    // mixer is not back yet. One line per loss and one when it is back, never one per
    // attempt.
    bool lost = false;

    std::mutex mutex;
    std::condition_variable changed; // attempted or finished became true
    // All below is guarded by the mutex.
    std::function<void(Event)> onEvent; // emptied when the owner goes
    bool stopping = false;
    bool attempted = false; // the first attempt to open has ended
    bool finished = false;  // the thread is about to end
    bool open = false;
    unsigned openings = 0;
    std::vector<Line> lines;
    std::map<int, long> writes; // set by the owner, not yet made by the thread
};

void AlsaMixer::Shared::Run() {
    auto pause = kFirstPause;
    bool failed = false;
    for (;;) {
        // ALSA reads its configuration once, and "default" reaches the sound server only
        // when the server ran at that time: read it again after a failure.
        if (failed)
            (void)snd_config_update_free_global();
        // With a hung server this takes half a minute.
        std::string why;
        MixerPtr mixer = Open(device, why);
        failed = !mixer;
        if (mixer) {
            if (Serve(mixer.get(), why))
                pause = kFirstPause;
            if (!why.empty() && !lost && !Stopping()) {
                qCWarning(lcMixer,
                          "mixer \"%s\" lost (%s); opening it again when the sound "
                          "server is back",
                          device.c_str(), why.c_str());
                lost = true;
            }
        } else {
            if (!lost && !Stopping()) {
                qCWarning(lcMixer, "mixer \"%s\" cannot be opened (%s); trying again",
                          device.c_str(), why.c_str());
                lost = true;
            }
            const std::lock_guard lock(mutex);
            attempted = true;
            changed.notify_all();
        }
        mixer.reset();
        if (!Pause(pause))
            break;
        pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
    }
    const std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
}

bool AlsaMixer::Shared::Serve(snd_mixer_t* mixer, std::string& why) {
    std::vector<snd_mixer_elem_t*> elems;
    std::vector<Line> found;
    for (const std::string& name : names) {
        snd_mixer_elem_t* elem = FindVolumeElement(mixer, name);
        Line line;
        if (elem && snd_mixer_selem_get_playback_volume_range(elem, &line.min, &line.max) == 0 &&
            ReadVolume(elem, line.value)) {
            line.present = true;
        } else {
            elem = nullptr;
        }
        elems.push_back(elem);
        found.push_back(line);
    }
    const int count = snd_mixer_poll_descriptors_count(mixer);
    std::vector<pollfd> fds(std::size_t(std::max(count, 0)) + 1);
    const int filled =
        count > 0 ? snd_mixer_poll_descriptors(mixer, fds.data(), unsigned(count)) : 0;
    {
        const std::lock_guard lock(mutex);
        attempted = true;
        changed.notify_all();
        if (filled <= 0 && !stopping)
            why = "no poll descriptors";
        if (stopping || filled <= 0)
            return false;
        open = true;
        ++openings;
        lines = std::move(found);
        writes.clear();
        Emit(Event::Opened);
    }
    if (lost)
        qCWarning(lcMixer, "mixer \"%s\" open again", device.c_str());
    else
        qCDebug(lcMixer, "mixer \"%s\" open", device.c_str());
    lost = false;
    fds.resize(std::size_t(filled) + 1);
    fds.back() = pollfd{wake.fd(), POLLIN, 0};
    const auto mixerFds = unsigned(filled);

    for (;;) {
        for (pollfd& fd : fds)
            fd.revents = 0;
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            why = std::string("poll: ") + std::strerror(errno);
            break;
        }
        if (Stopping())
            break;
        if (fds.back().revents != 0) {
            wake.Drain();
            Write(elems);
        }
        if (std::any_of(fds.begin(), fds.begin() + mixerFds,
                        [](const pollfd& fd) { return fd.revents != 0; })) {
            unsigned short revents = 0;
            // The sound server has gone: the descriptors stay readable and every further
            // call fails the same way.
            int err = snd_mixer_poll_descriptors_revents(mixer, fds.data(), mixerFds, &revents);
            if (err < 0) {
                why = std::string("snd_mixer_poll_descriptors_revents: ") + snd_strerror(err);
                break;
            }
            if ((revents & (POLLERR | POLLNVAL)) != 0) {
                why = (revents & POLLNVAL) != 0 ? "its descriptor was closed"
                                                : "error on its connection";
                break;
            }
            err = snd_mixer_handle_events(mixer);
            if (err < 0) {
                why = std::string("snd_mixer_handle_events: ") + snd_strerror(err);
                break;
            }
        }
        Refresh(elems);
    }
    const std::lock_guard lock(mutex);
    open = false;
    return true;
}

void AlsaMixer::Shared::Write(const std::vector<snd_mixer_elem_t*>& elems) {
    std::map<int, long> todo;
    {
        const std::lock_guard lock(mutex);
        todo = writes;
    }
    for (const auto& [line, value] : todo) {
        // A failure here shows as a failed event next; what the owner set stays until then.
        if (elems[std::size_t(line)])
            (void)snd_mixer_selem_set_playback_volume_all(elems[std::size_t(line)], value);
    }
    const std::lock_guard lock(mutex);
    for (const auto& [line, value] : todo) {
        const auto pending = writes.find(line);
        if (pending != writes.end() && pending->second == value)
            writes.erase(pending);
    }
}

void AlsaMixer::Shared::Refresh(const std::vector<snd_mixer_elem_t*>& elems) {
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
    wake.Drain();
    if (Stopping())
        return false;
    pollfd fd{wake.fd(), POLLIN, 0};
    // A thread that cannot wait ends rather than spins; an interrupted pause just ends early.
    if (::poll(&fd, 1, int(pause.count())) < 0 && errno != EINTR)
        return false;
    return !Stopping();
}

AlsaMixer::AlsaMixer(std::string device, std::vector<std::string> lines,
                     std::function<void(Event)> onEvent)
    : shared_(std::make_shared<Shared>(std::move(device), std::move(lines), std::move(onEvent))) {
    (void)snd_lib_error_set_handler(SilentErrors);
    try {
        if (shared_->wake.fd() >= 0)
            thread_ = std::thread([shared = shared_] { shared->Run(); });
    } catch (const std::system_error&) {
    }
    if (!thread_.joinable()) {
        // No thread: the mixer stays closed.
        const std::lock_guard lock(shared_->mutex);
        shared_->attempted = true;
        shared_->finished = true;
    }
}

AlsaMixer::~AlsaMixer() {
    if (!thread_.joinable())
        return;
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->onEvent = nullptr;
    shared_->wake.Signal();
    if (shared_->changed.wait_for(lock, kStopWait, [this] { return shared_->finished; })) {
        lock.unlock();
        thread_.join();
    } else {
        // Held by a hung server: the thread ends by itself once the call returns.
        thread_.detach();
    }
}

bool AlsaMixer::WaitForFirstAttempt(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait_for(lock, timeout, [this] { return shared_->attempted; });
    return shared_->open;
}

bool AlsaMixer::IsOpen() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->open;
}

unsigned AlsaMixer::Openings() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->openings;
}

bool AlsaMixer::Range(int line, long& min, long& max) const {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->Valid(line) || !shared_->lines[std::size_t(line)].present)
        return false;
    min = shared_->lines[std::size_t(line)].min;
    max = shared_->lines[std::size_t(line)].max;
    return true;
}

bool AlsaMixer::Volume(int line, long& value) const {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->open || !shared_->Valid(line) || !shared_->lines[std::size_t(line)].present)
        return false;
    value = shared_->lines[std::size_t(line)].value;
    return true;
}

bool AlsaMixer::SetVolume(int line, long value) {
    {
        const std::lock_guard lock(shared_->mutex);
        if (!shared_->open || !shared_->Valid(line) || !shared_->lines[std::size_t(line)].present)
            return false;
        Shared::Line& state = shared_->lines[std::size_t(line)];
        state.value = std::clamp(value, state.min, state.max);
        shared_->writes[line] = state.value;
    }
    shared_->wake.Signal();
    return true;
}

} // namespace sonivane
