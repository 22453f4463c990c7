#pragma once

#include "analysis/LoudnessMeter.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace sonivane {

class SideThread;

// The loudness of a file's start, measured on the spot for a file clicked before its
// analysis is done: the whole file when it is short, else its first seconds.
struct StartLoudness {
    LoudnessFigures figures;
    bool wholeFile = false; // the file ended within the seconds measured
};

// Decodes up to `seconds` of the file (native path bytes) on a decoder of its own, and
// stops early once `budget` has passed (a slow file system), with the figures of what was
// decoded by then. Nothing when the file cannot be decoded. The caller's thread, with
// half of the work on `side` where given.
std::optional<StartLoudness> MeasureStart(const std::string& nativePath, double seconds,
                                          std::chrono::milliseconds budget,
                                          SideThread* side = nullptr);

// The same figures of a start already decoded (interleaved floats), as the open that
// plays the file decodes it. Nothing for a format the meter cannot take.
std::optional<StartLoudness> MeasureDecodedStart(const float* samples, std::size_t frames, int rate,
                                                 int channels, bool wholeFile,
                                                 SideThread* side = nullptr);

} // namespace sonivane
