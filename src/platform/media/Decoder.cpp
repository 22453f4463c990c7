/*
 * Gives Decoder its shared reading and seeking steps on top of each subclass's ReadFloat and Seek,
 * and the text helpers its warnings use. ReadPlayable and Read both cut a read at its first NaN or
 * infinite sample; Read then converts to 16-bit. SeekSettled lands early by the preroll and
 * decodes up to the target. ReportEarlyEnd writes at most one warning per decoder.
 */
#include "platform/media/Decoder.h"

#include "platform/media/MediaLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace sonivane {

std::size_t Decoder::ReadPlayable(float* out, std::size_t frames) {
    const std::size_t channels = std::size_t(std::max(Format().channels, 0));
    if (channels == 0 || frames == 0)
        return 0;
    // std::min guards against a ReadFloat that reports more frames than it was asked for.
    return PlayableFrames(out, std::min(ReadFloat(out, frames), frames), channels);
}

std::size_t Decoder::PlayableFrames(const float* samples, std::size_t frames,
                                    std::size_t channels) {
    // The common case, all finite, is one pass that the compiler vectorises: an OR of the
    // samples' exponents being all ones.
    const std::size_t count = frames * channels;
    // An exponent field of all ones is NaN or infinity: 1.0f is 0x3f800000 and passes, while
    // infinity, 0x7f800000, sets bad.
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        bad |= std::uint32_t((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (!bad)
        return frames;
    // A frame with any bad sample is dropped with all that follow: with 2 channels, a bad sample
    // at index 5 leaves 2 frames.
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(samples[i]))
            return i / channels;
    return frames;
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
        // 1.0 scales to 32768 and is clamped to 32767; -1.0 gives -32768, and louder float samples
        // clamp at the same limits.
        const float scaled = std::nearbyint(v * 32768.0f);
        out[i] = std::int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    return n;
}

bool SeekSettled(Decoder& decoder, std::int64_t frame, const std::function<bool()>& stop) {
    // Frame 100 seeks to 0 and drops 100 frames; frame 20000 seeks to 11808 and drops 8192.
    const std::int64_t preroll = std::min(frame, kSeekPrerollFrames);
    if (frame < 0 || !decoder.Seek(frame - preroll))
        return false;
    constexpr std::int64_t kChunk = 4096;
    std::vector<float> dropped(std::size_t(kChunk) *
                               std::size_t(std::max(decoder.Format().channels, 1)));
    for (std::int64_t left = preroll; left > 0;) {
        const std::size_t got =
            decoder.ReadFloat(dropped.data(), std::size_t(std::min(left, kChunk)));
        // The stop check runs after each chunk, so a stop costs at most one more chunk of
        // decoding.
        if (got == 0 || stop())
            return false;
        left -= std::int64_t(got);
    }
    return true;
}

std::string SecondsText(std::int64_t frames, int rate) {
    // Milliseconds are truncated: 66150 frames at 44100 Hz gives "1.500 s", and a rate of 0 gives
    // "0.000 s".
    const std::int64_t ms = rate > 0 ? frames * 1000 / rate : 0;
    char text[48];
    // Not printf's %f: the program's locale may write a decimal comma.
    std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

std::string ErrnoText(int error) {
    char buffer[256];
    // The GNU strerror_r may return its own static text instead of filling the buffer; the
    // std::string copies whichever it returns.
    return strerror_r(error, buffer, sizeof buffer); // the GNU strerror_r
}

void Decoder::ReportEarlyEnd(std::optional<std::int64_t> frame, std::string_view cause) {
    if (earlyEndReported_)
        return;
    earlyEndReported_ = true;
    std::string text = "cannot decode " + (logName_.empty() ? std::string("a file") : logName_);
    if (frame)
        text += " after " + SecondsText(*frame, Format().rate);
    text += ": ";
    text += cause;
    text += "; the sound ends there";
    MediaLogWarning(text);
}

std::string LogQuoted(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + '"';
}

void LowerThisThreadForScan() {
    const bool lowered = ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19) == 0;
    static_cast<void>(lowered);
}

} // namespace sonivane
