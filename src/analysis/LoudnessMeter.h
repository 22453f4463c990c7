#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonivane {

// BS.1770 figures of one file. A figure the file is too short for is NaN; a figure of
// silence is -infinity (libebur128's -HUGE_VAL).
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

// Measures interleaved float frames with libebur128. One thread at a time.
class LoudnessMeter {
public:
    // channels 1..8; a meter whose libebur128 state cannot be made measures nothing
    // (Valid() false, Figures() all NaN).
    LoudnessMeter(int rate, int channels);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    bool Valid() const { return state_ != nullptr; }
    void Feed(const float* interleaved, std::size_t frames);
    // The figures of everything fed so far.
    LoudnessFigures Figures() const;

    // The longest file that gets a wholeFileLufs (libebur128's window buffer).
    static constexpr int kWholeFileMs = 3000;

private:
    struct State; // libebur128's state
    struct StateDeleter {
        void operator()(State* s) const;
    };
    // libebur128 updates its momentary and short-term figures every 100 ms; frames are
    // fed in steps that end on those boundaries so that each window is seen.
    void FeedStep(const float* interleaved, std::size_t frames);

    std::unique_ptr<State, StateDeleter> state_;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t fed_ = 0;                            // frames fed
    std::int64_t stepFrames_ = 0;                     // 100 ms
    static constexpr std::size_t kSteps = 30;         // 3 s: a short-term window
    static constexpr std::size_t kMomentarySteps = 4; // 400 ms
    double steps_[kSteps] = {};                       // energies of the last steps, a ring
    std::size_t stepCount_ = 0;
    double maxMomentary_ = NAN;
    double maxShortTerm_ = NAN;
    float peak_ = 0;
};

} // namespace sonivane
