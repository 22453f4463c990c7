#pragma once

#include <QString>
#include <cstdint>

namespace sonivane {

struct FileFacts;
struct LoudnessFigures;

// The facts line of a file, one line: format, sample rate, bit depth (or bit rate),
// channels, length, sample peak, integrated loudness, then what its recorder or its tags
// say (description, scene, take, note, title, artist). `loudness` is null until the file
// is analysed; the integrated loudness shows once measured (a long file's comes after its
// overview), and not for a file too short for it. Texts from the file are shown as the
// window shows names, with their line breaks and control characters as blanks.
QString FactsText(const FileFacts& facts, const LoudnessFigures* loudness);

// "0:03.250" below 10 s (to the millisecond), "m:ss" from there on.
QString LengthText(std::int64_t frames, int rate);
// "44.1 kHz", "48 kHz", "22.05 kHz".
QString RateText(int rate);
// "-6.0 dBFS" of a linear peak; "-inf dBFS" for silence.
QString PeakText(double linear);

} // namespace sonivane
