/*
 * Summarises interleaved float audio as each channel's minimum and maximum per block of
 * kBlockFrames frames, stored as int16. Add reduces whole blocks straight from the input and
 * builds other blocks frame by frame. CloseBlock turns each finished block into two stored values
 * per channel and raises the peak. Finish closes a partial last block, frees the building buffers
 * and builds the coarse level. Column answers a frame range from coarse groups where a whole
 * aligned group fits, and from fine blocks elsewhere.
 */
#include "analysis/Overview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace sonivane {
namespace {

// Clamps to -1..1, then scales: 0.5 becomes lround(16383.5) = 16384, minus infinity becomes -32767
// and NaN becomes 0.
std::int16_t ToStored(float v) {
    // NaN compares false both ways and stays 0.
    if (!(v > -1.0f))
        v = v < 0 || std::isinf(v) ? -1.0f : 0.0f;
    if (!(v < 1.0f))
        v = v > 0 ? 1.0f : 0.0f;
    return std::int16_t(std::lround(v * 32767.0f));
}

// Four floats as one value: GCC's and Clang's vector extension, which becomes the
// processor's vector min and max (SSE on amd64, NEON on arm64).
using Floats4 = float __attribute__((vector_size(16)));

Floats4 Load4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The extremes of whole blocks of interleaved samples, in 16 lanes: lane j holds channel
// j % channels (1, 2, 4 or 8 channels divide 16). A NaN sample leaves its lane as it was,
// unless the lane started with one (see Add).
void ScanBlock16(const float* in, std::size_t samples, float* lo, float* hi) {
    // Lanes start from the first 16 samples, not from infinities. samples is 256 times the channel
    // count, so it is always a multiple of 16.
    Floats4 l[4], h[4];
    for (int k = 0; k < 4; ++k)
        l[k] = h[k] = Load4(in + 4 * k);
    for (std::size_t i = 16; i + 16 <= samples; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const Floats4 x = Load4(in + i + std::size_t(4 * k));
            // A NaN x compares false, so the lane keeps its value.
            l[k] = x < l[k] ? x : l[k];
            h[k] = x > h[k] ? x : h[k];
        }
    }
    std::memcpy(lo, l, sizeof l);
    std::memcpy(hi, h, sizeof h);
}

} // namespace

Overview::Overview(int rate, int channels)
    : rate_(rate), channels_(std::clamp(channels, 1, 8)), lo_(std::size_t(channels_)),
      hi_(std::size_t(channels_)) {}

// Stores min then max for each channel, the layout that Block and BuildCoarse read; lo_ and hi_
// are left for Add to reset.
void Overview::CloseBlock() {
    for (int c = 0; c < channels_; ++c) {
        peak_ = std::max({peak_, -lo_[std::size_t(c)], hi_[std::size_t(c)]});
        fine_.push_back(ToStored(lo_[std::size_t(c)]));
        fine_.push_back(ToStored(hi_[std::size_t(c)]));
    }
    inBlock_ = 0;
}

void Overview::Add(const float* in, std::size_t frames) {
    const std::size_t ch = std::size_t(channels_);
    // Whole blocks straight from the input when none is half built.
    const std::size_t lanes = ch * 16 / std::size_t(std::gcd(ch, std::size_t(16)));
    float lo[128], hi[128];
    while (frames > 0) {
        // Taken only on a block boundary, so blocks stay aligned to multiples of kBlockFrames
        // frames.
        if (inBlock_ == 0 && frames >= std::size_t(kBlockFrames)) {
            const std::size_t samples = std::size_t(kBlockFrames) * ch;
            if (lanes == 16) {
                ScanBlock16(in, samples, lo, hi);
            } else {
                // 3, 5, 6 or 7 channels: rare, a plain loop.
                std::copy(in, in + ch, lo);
                std::copy(in, in + ch, hi);
                for (std::size_t i = ch; i < samples; ++i) {
                    const std::size_t c = i % ch;
                    lo[c] = in[i] < lo[c] ? in[i] : lo[c];
                    hi[c] = in[i] > hi[c] ? in[i] : hi[c];
                }
            }
            const std::size_t used = lanes == 16 ? 16 : ch;
            for (std::size_t c = 0; c < ch; ++c) {
                float l = lo[c], h = hi[c];
                // Channel c folds lanes c, c + ch, and so on below 16: in stereo, channel 0 takes
                // the even lanes. In the plain loop, used equals ch and nothing folds.
                for (std::size_t j = c + ch; j < used; j += ch) {
                    l = lo[j] < l ? lo[j] : l;
                    h = hi[j] > h ? hi[j] : h;
                }
                lo_[c] = l;
                hi_[c] = h;
            }
            // A block that starts with NaN keeps it where no later sample replaced it.
            for (std::size_t c = 0; c < ch; ++c) {
                // The channel is rescanned from 0, skipping NaN, so an all-NaN channel stores 0
                // and 0, and any other range also spans 0.
                if (std::isnan(lo_[c]) || std::isnan(hi_[c])) {
                    lo_[c] = hi_[c] = 0;
                    for (std::size_t i = c; i < samples; i += ch) {
                        if (!std::isnan(in[i])) {
                            lo_[c] = std::min(lo_[c], in[i]);
                            hi_[c] = std::max(hi_[c], in[i]);
                        }
                    }
                }
            }
            frames_ += kBlockFrames;
            inBlock_ = kBlockFrames;
            CloseBlock();
            in += samples;
            frames -= std::size_t(kBlockFrames);
            continue;
        }
        // A block built frame by frame: the start of a read that began mid-block.
        if (inBlock_ == 0) {
            std::fill(lo_.begin(), lo_.end(), 0.0f);
            std::fill(hi_.begin(), hi_.end(), 0.0f);
        }
        for (std::size_t c = 0; c < ch; ++c) {
            const float x = in[c];
            // The first frame of a block sets the extremes. A NaN there leaves the zero just
            // filled, and a NaN later leaves the value already kept.
            if (inBlock_ == 0 || x < lo_[c])
                lo_[c] = std::isnan(x) ? lo_[c] : x;
            if (inBlock_ == 0 || x > hi_[c])
                hi_[c] = std::isnan(x) ? hi_[c] : x;
        }
        ++inBlock_;
        ++frames_;
        in += ch;
        --frames;
        if (inBlock_ == kBlockFrames)
            CloseBlock();
    }
}

// A partial last block is closed so that the stored blocks cover every frame; with lo_ and hi_
// freed, Add must not follow.
void Overview::Finish() {
    if (inBlock_ > 0)
        CloseBlock();
    lo_.clear();
    lo_.shrink_to_fit();
    hi_.clear();
    hi_.shrink_to_fit();
    fine_.shrink_to_fit();
    BuildCoarse();
}

// Joining needs a block boundary so that the later blocks line up; coarse_ is not rebuilt here,
// since Finish does that.
bool Overview::Append(const Overview& later) {
    if (inBlock_ != 0 || later.channels_ != channels_ || later.rate_ != rate_)
        return false;
    fine_.insert(fine_.end(), later.fine_.begin(), later.fine_.end());
    frames_ += later.frames_;
    peak_ = std::max(peak_, later.peak_);
    return true;
}

void Overview::BuildCoarse() {
    coarse_.clear();
    const std::size_t stride = std::size_t(channels_) * 2;
    const std::size_t blocks = channels_ > 0 ? fine_.size() / stride : 0;
    // Under 128 fine blocks, no coarse level is built and Column reads fine blocks only.
    if (blocks < std::size_t(kCoarseBlocks) * 2)
        return;
    coarse_.reserve((blocks / kCoarseBlocks + 1) * stride);
    // With 200 blocks, the groups are 0..63, 64..127, 128..191 and a last one of 8 blocks, giving
    // four coarse blocks.
    for (std::size_t b = 0; b < blocks; b += kCoarseBlocks) {
        const std::size_t end = std::min(blocks, b + std::size_t(kCoarseBlocks));
        for (std::size_t c = 0; c < std::size_t(channels_); ++c) {
            std::int16_t lo = fine_[b * stride + c * 2], hi = fine_[b * stride + c * 2 + 1];
            for (std::size_t k = b + 1; k < end; ++k) {
                lo = std::min(lo, fine_[k * stride + c * 2]);
                hi = std::max(hi, fine_[k * stride + c * 2 + 1]);
            }
            coarse_.push_back(lo);
            coarse_.push_back(hi);
        }
    }
    coarse_.shrink_to_fit();
}

bool Overview::FromStored(int rate, int channels, std::int64_t frames,
                          std::vector<std::int16_t> fine, Overview* out) {
    if (channels < 1 || channels > 8 || rate < 0 || frames < 0)
        return false;
    // Blocks round up: 1000 frames make 4 blocks, so stereo needs 16 values.
    const std::int64_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
    if (std::int64_t(fine.size()) != blocks * channels * 2)
        return false;
    Overview o(rate, channels);
    o.frames_ = frames;
    o.fine_ = std::move(fine);
    for (const std::int16_t v : o.fine_)
        o.peak_ = std::max(o.peak_, std::abs(v / 32767.0f));
    o.Finish();
    *out = std::move(o);
    return true;
}

Overview::Range Overview::Block(const std::vector<std::int16_t>& level, std::int64_t block,
                                int channel) const {
    const std::size_t i = (std::size_t(block) * std::size_t(channels_) + std::size_t(channel)) * 2;
    // -32768 may come from a stored overview: still full scale.
    return {std::max(-1.0f, level[i] / 32767.0f), std::max(-1.0f, level[i + 1] / 32767.0f)};
}

Overview::Range Overview::Column(int channel, std::int64_t fromFrame, std::int64_t toFrame) const {
    if (channel < 0 || channel >= channels_ || fine_.empty())
        return {};
    fromFrame = std::max<std::int64_t>(fromFrame, 0);
    toFrame = std::min(toFrame, frames_);
    if (fromFrame >= toFrame)
        return {};
    const std::int64_t blocks = std::int64_t(fine_.size()) / (std::int64_t(channels_) * 2);
    std::int64_t b = fromFrame / kBlockFrames;
    const std::int64_t last = std::min((toFrame - 1) / kBlockFrames, blocks - 1);
    // Seeding with the first block keeps Range's zero defaults out of the result; that block is
    // read twice, without effect.
    Range r = Block(fine_, b, channel);
    while (b <= last) {
        Range x;
        // A coarse group is used only when b starts one and all 64 of its blocks lie within last.
        // For example, frames 0 to 51200 give blocks 0..199: three coarse groups, then fine blocks
        // 192..199.
        if (!coarse_.empty() && b % kCoarseBlocks == 0 && b + kCoarseBlocks - 1 <= last) {
            x = Block(coarse_, b / kCoarseBlocks, channel);
            b += kCoarseBlocks;
        } else {
            x = Block(fine_, b, channel);
            ++b;
        }
        r.min = std::min(r.min, x.min);
        r.max = std::max(r.max, x.max);
    }
    return r;
}

} // namespace sonivane
