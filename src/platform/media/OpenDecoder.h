#pragma once

#include "platform/media/CommandParser.h"
#include "platform/media/Decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace sonivane {

// Whether the first n bytes of a file are an ID3v2 tag or an MPEG audio frame header:
// the files that go to libmpg123.
bool LooksLikeMpeg(const unsigned char* b, ssize_t n);

struct OpenedDecoder {
    std::uint32_t error = 0; // an MciError
    std::unique_ptr<Decoder> decoder;
    // fstat of the descriptor the decoder reads: the file that plays, whatever its name
    // has come to mean since.
    struct stat file {};
};

// Opens a file for decoding. Plain: MPEG audio (by its first bytes) goes to libmpg123,
// everything else to libsndfile. MpegVideo2: libmpg123 whatever the container.
// The path is native bytes. scan: LengthScan::None for a reader that needs no exact
// length before its own end.
OpenedDecoder OpenDecoder(const std::string& path, DeviceType type,
                          LengthScan scan = LengthScan::Background);

} // namespace sonivane
