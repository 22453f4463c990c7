#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonivane {

// The shape of a file for drawing: the smallest and largest sample per block of frames
// per channel, as 16-bit values (full scale 32767; a float file's overs are clipped),
// plus a coarser level so that a column of a long file reads few values.
class Overview {
public:
    static constexpr std::int64_t kBlockFrames = 256;
    static constexpr std::int64_t kCoarseBlocks = 64; // fine blocks per coarse block

    struct Range {
        float min = 0; // -1..1
        float max = 0;
    };

    Overview() = default;
    Overview(int rate, int channels);

    std::int64_t Frames() const { return frames_; }
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    bool Empty() const { return frames_ == 0; }
    // The largest absolute sample (linear, exact while building; from the stored values
    // for an overview read back).
    float Peak() const { return peak_; }

    // The extremes of one channel over frames [fromFrame, toFrame): one pixel column.
    // Ranges outside the file, or an unknown channel, give {0, 0}.
    Range Column(int channel, std::int64_t fromFrame, std::int64_t toFrame) const;

    // Building, one thread: Add frames as they are decoded, then Finish.
    void Add(const float* interleaved, std::size_t frames);
    void Finish();
    // The overview of the frames that follow, built apart (and finished): before Finish,
    // when a whole number of blocks has been added. False, and nothing changes, otherwise.
    bool Append(const Overview& later);

    // The stored form, for the cache. FromStored checks the sizes against each other.
    const std::vector<std::int16_t>& Fine() const { return fine_; }
    static bool FromStored(int rate, int channels, std::int64_t frames,
                           std::vector<std::int16_t> fine, Overview* out);
    std::size_t Bytes() const { return (fine_.size() + coarse_.size()) * sizeof(std::int16_t); }

    bool operator==(const Overview& o) const {
        return frames_ == o.frames_ && rate_ == o.rate_ && channels_ == o.channels_ &&
               fine_ == o.fine_;
    }

private:
    void CloseBlock();
    void BuildCoarse();
    Range Block(const std::vector<std::int16_t>& level, std::int64_t block, int channel) const;

    std::int64_t frames_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    // Per block, per channel: min then max.
    std::vector<std::int16_t> fine_;
    std::vector<std::int16_t> coarse_;
    // The block being built.
    std::vector<float> lo_, hi_;
    std::int64_t inBlock_ = 0;
    float peak_ = 0;
};

} // namespace sonivane
