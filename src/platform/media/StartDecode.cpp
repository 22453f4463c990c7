#include "platform/media/StartDecode.h"

#include "platform/media/LaterPartReader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace sonivane {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// A shorter start is not worth a second decoder.
constexpr std::size_t kSplitFrames = 32768;
// The later part's reads: a stop or the deadline is seen between them.
constexpr std::size_t kLaterReadFrames = 4096;

bool Past(const Deadline& deadline) {
    return deadline && Clock::now() >= *deadline;
}

struct Decoded {
    std::size_t frames = 0;
    bool ended = false;
};

// Decodes up to `frames` frames into `samples` (interleaved) in reads of `chunk` from
// `decoder` (a Decoder or a LaterPartReader), stopping early at the file's end, or past
// the deadline once `atLeast` frames are in, or when `stop` is set.
template <typename Source>
Decoded DecodeInto(Source& decoder, float* samples, std::size_t channels, std::size_t frames,
                   std::size_t chunk, std::size_t atLeast, const Deadline& deadline,
                   const std::atomic<bool>* stop = nullptr) {
    std::size_t at = 0;
    while (at < frames) {
        const std::size_t n =
            decoder.ReadPlayable(samples + at * channels, std::min(chunk, frames - at));
        if (n == 0)
            return {at, true};
        at += n;
        if ((at >= atLeast && Past(deadline)) || (stop && stop->load()))
            break;
    }
    return {at, false};
}

// The later part of a start, frames [from, to), decoded on a decoder of its own on the
// side thread. The job owns this, so that a caller that stops waiting (a slow file
// system) can leave it to end by itself.
struct LaterPart {
    std::string path;
    DeviceType type = DeviceType::Plain;
    AudioFormat format;
    std::size_t from = 0, to = 0;
    Deadline deadline;
    std::vector<float> samples; // the part's frames
    std::atomic<bool> stop{false};
    // Written by the side thread; read by the caller once its wait has succeeded.
    std::optional<Decoded> result; // when it decoded all of its part, or up to the end

    void Run() {
        if (!reader_.Open(path, type, path, format, std::int64_t(from),
                          [this] { return stop.load(); }))
            return;
        const auto channels = std::size_t(format.channels);
        samples.resize((to - from) * channels);
        const Decoded d = DecodeInto(reader_, samples.data(), channels, to - from, kLaterReadFrames,
                                     0, deadline, &stop);
        if (d.ended || d.frames == to - from)
            result = d;
    }
    // The caller gives up on it: a read under way ends soon.
    void Abandon() {
        stop = true;
        reader_.Cancel();
    }

private:
    LaterPartReader reader_;
};

} // namespace

DecodedStartFrames DecodeStart(Decoder& decoder, const std::string& path, DeviceType type,
                               std::size_t want, std::size_t firstBlock, Deadline deadline,
                               SideThread* side) {
    const AudioFormat format = decoder.Format();
    const auto channels = std::size_t(std::max(format.channels, 1));
    firstBlock = std::max<std::size_t>(firstBlock, 1);
    DecodedStartFrames start;
    start.samples.resize(want * channels);
    const auto finish = [&](Decoded whole) {
        start.frames = start.played = whole.frames;
        start.ended = whole.ended;
        start.samples.resize(start.frames * channels);
        return std::move(start);
    };
    const auto decodeFrom = [&](std::size_t at) {
        const Decoded d =
            DecodeInto(decoder, start.samples.data() + at * channels, channels, want - at,
                       firstBlock, firstBlock - std::min(at, firstBlock), deadline);
        return Decoded{at + d.frames, d.ended};
    };
    // Only where the length promises the whole start: a file that ends before it gains
    // nothing from a second decoder.
    if (!side || want < kSplitFrames || decoder.LengthFrames() < std::int64_t(want))
        return finish(decodeFrom(0));
    // The later part also decodes the preroll: the parts are even when it starts later.
    const std::size_t middle =
        std::max(firstBlock, ((want + std::size_t(kSeekPrerollFrames)) / 2) & ~std::size_t(255));
    auto later = std::make_shared<LaterPart>();
    later->path = path;
    later->type = type;
    later->format = format;
    later->from = middle;
    later->to = want;
    later->deadline = deadline;
    if (middle >= want || !side->Start([later] { later->Run(); }))
        return finish(decodeFrom(0));
    const Decoded first = DecodeInto(decoder, start.samples.data(), channels, middle, firstBlock,
                                     firstBlock, deadline);
    // Past the deadline the later part stops by itself between reads; a read that hangs
    // (a slow file system) is not waited for.
    const bool waited = deadline ? side->WaitUntil(*deadline) : (side->Wait(), true);
    if (!waited)
        later->Abandon();
    if (first.frames < middle)
        return finish(first);
    if (waited && later->result) {
        const Decoded& rest = *later->result;
        std::memcpy(start.samples.data() + middle * channels, later->samples.data(),
                    rest.frames * channels * sizeof(float));
        start.frames = middle + rest.frames;
        start.played = middle;
        start.ended = rest.ended;
        start.samples.resize(start.frames * channels);
        return start;
    }
    // The second decoder failed (no seek, a different file by now): on in one piece.
    return finish(decodeFrom(middle));
}

} // namespace sonivane
