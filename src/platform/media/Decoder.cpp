#include "platform/media/Decoder.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <unistd.h>

namespace sonivane {

std::size_t Decoder::ReadPlayable(float* out, std::size_t frames) {
    const std::size_t channels = std::size_t(std::max(Format().channels, 0));
    if (channels == 0 || frames == 0)
        return 0;
    const std::size_t n = std::min(ReadFloat(out, frames), frames);
    for (std::size_t i = 0; i < n * channels; ++i)
        if (!std::isfinite(out[i]))
            return i / channels;
    return n;
}

std::size_t Decoder::Read(std::int16_t* out, std::size_t frames) {
    const std::size_t channels = std::size_t(std::max(Format().channels, 0));
    if (channels == 0 || frames == 0)
        return 0;
    floats_.resize(frames * channels);
    const std::size_t n = std::min(ReadFloat(floats_.data(), frames), frames);
    const std::size_t count = n * channels;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = floats_[i];
        // NaN or infinity has no level to play at: the sound ends here, as at damage.
        if (!std::isfinite(v))
            return i / channels;
        const float scaled = std::nearbyint(v * 32768.0f);
        out[i] = std::int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    return n;
}

void LowerThisThreadForScan() {
    const bool lowered = ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19) == 0;
    static_cast<void>(lowered);
}

} // namespace sonivane
