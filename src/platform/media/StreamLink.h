#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace sonivane {

// What the media channel's playback stream and the Wave slider share: the stream's index
// and channel count in the sound server (set by the playback thread), and the volume a
// new stream is created with (set by the slider, the remembered Wave level). Any thread.
class StreamLink {
public:
    struct Stream {
        std::uint32_t index = 0;
        std::uint8_t channels = 0;
    };

    std::optional<Stream> Current() const {
        const std::uint64_t v = stream_.load();
        if (v == kNone)
            return std::nullopt;
        return Stream{std::uint32_t(v), std::uint8_t(v >> 32)};
    }
    void SetCurrent(std::optional<Stream> s) {
        stream_ = s ? std::uint64_t(s->index) | std::uint64_t(s->channels) << 32 : kNone;
    }

    std::optional<std::uint32_t> StartVolume() const {
        const std::uint64_t v = volume_.load();
        if (v == kNone)
            return std::nullopt;
        return std::uint32_t(v);
    }
    void SetStartVolume(std::uint32_t volume) { volume_ = volume; }

private:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);
    std::atomic<std::uint64_t> stream_{kNone};
    std::atomic<std::uint64_t> volume_{kNone};
};

} // namespace sonivane
