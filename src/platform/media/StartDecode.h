#pragma once

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"
#include "platform/media/SideThread.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sonivane {

// The start of a file, decoded by its open before the file first sounds.
struct DecodedStartFrames {
    std::vector<float> samples; // interleaved, `frames` of them
    std::size_t frames = 0;
    // Where the decoder that plays the file now stands: the frames before it are the first
    // block play hands the device; the rest was decoded on a second decoder.
    std::size_t played = 0;
    bool ended = false; // the file ended within them
};

// Decodes up to `want` frames from the start of `decoder`, which was just opened on
// `path` (native bytes) as `type`, in reads of `firstBlock` frames; past `deadline` it
// stops once the first read is in. A long start on a decoder that seeks is decoded in two
// parts at once: the later one on a decoder of its own on `side`, which the caller waits
// for. Where that cannot be done it is decoded in one piece. The caller's thread.
DecodedStartFrames DecodeStart(Decoder& decoder, const std::string& path, DeviceType type,
                               std::size_t want, std::size_t firstBlock,
                               std::optional<std::chrono::steady_clock::time_point> deadline,
                               SideThread* side);

} // namespace sonivane
