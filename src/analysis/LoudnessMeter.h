#pragma once

#include "analysis/KWeighting.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonivane {

class SideThread;

// BS.1770 figures of one file. A figure the file is too short for is NaN; a figure of
// silence is -infinity (-HUGE_VAL).
struct LoudnessFigures {
    double integratedLufs = NAN;   // gated, over the whole file (needs 400 ms)
    double maxMomentaryLufs = NAN; // loudest 400 ms window inside the file, never padded
    double maxShortTermLufs = NAN; // loudest 3 s window inside the file, never padded
    // The K-weighted mean square of the whole file as one block: the loudness of a file
    // too short for the gated figure. Set for files of up to LoudnessMeter::kWholeFileMs.
    double wholeFileLufs = NAN;
    double samplePeak = 0; // linear, the largest absolute sample
    bool measured = false; // the loudness figures are set (a meter's Figures)
    double seconds = 0;    // the sound measured

    bool operator==(const LoudnessFigures&) const = default;
};

// Measures i// The one BS.1770 meter: K-weighting, the K-weighted energy of each 100 ms step, from
// which come the gated blocks (400 ms every 100 ms), the loudest momentary (400 ms) and
// short-term (3 s) windows and the whole file's mean square; and the sample peak. The
// analysis feeds it a file as it decodes; the measure of a file's start hands it the
// start held in memory. One thread at a time.
class LoudnessMeter {
public:
    // channels 1..8, rate 1000..768000 Hz; any other meter measures nothing (Valid()
    // false, Figures() all NaN).
    LoudnessMeter(int rate, int channels);

    bool Valid() const { return valid_; }
    void Feed(const float* interleaved, std::size_t frames);
    // The same as Feed for a meter fed nothing yet, for frames held in memory: the later
    // steps are weighed at once on `side` where given (mono and stereo), the earlier ones
    // on the caller's thread.
    void FeedHeld(const float* interleaved, std::size_t frames, SideThread* side);
    // The figures of everything fed so far.
    LoudnessFigures Figures() const;

    // The longest file that gets a wholeFileLufs.
    static constexpr int kWholeFileMs = 3000;

private:
    void AddEnergy(double energy, std::size_t frames);

    bool valid_ = false;
    int rate_ = 0;
    int channels_ = 0;
    std::size_t stepFrames_ = 1; // 100 ms
    KWeighting weighting_;
    std::int64_t fed_ = 0;      // frames fed
    std::vector<double> steps_; // mean energy of each whole step fed
    double stepEnergy_ = 0;     // energy of the step under way
    double total_ = 0;          // energy of all frames fed
    // Energy of the first i frames, for i up to one millisecond's frames: the whole-file
    // figure covers whole milliseconds and leaves out the rest at the start.
    std::vector<double> head_{0.0};
    float peak_ = 0;
};

} // namespace sonivane
