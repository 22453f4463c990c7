#pragma once

#include "analysis/AnalysisResult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace sonivane {

// What a file says about itself, for the facts line. Texts are as the file holds them
// (UTF-8 where the format says so; other bytes are passed on, to be shown as the window
// shows names). Empty where the file has none.
struct FileFacts {
    std::string format; // "WAV", "FLAC", "MP3", "Ogg Vorbis", "Opus", "AIFF", ...
    int rate = 0;
    int bitDepth = 0; // bits per sample of PCM; 0 for compressed formats
    bool floatSamples = false;
    int bitRateKbps = 0; // compressed formats: the mean bit rate; 0 when none
    bool variableBitRate = false;
    int channels = 0;
    std::int64_t frames = 0;       // as the header says; the analysis replaces it with what decodes
    std::string description;       // a BWF bext chunk's description
    std::string scene, take, note; // from an iXML chunk
    std::string title, artist;     // tags

    bool operator==(const FileFacts&) const = default;
};

// Reads the header and tags (not the sound) of a file; iXML through ParseIxml (Ixml.h). Bounded: a
// tag or chunk is read up to a limit, never trusted for a size.
AnalysisResult<FileFacts> ReadFileFacts(const std::string& nativePath);

} // namespace sonivane
