/*
 * Builds test sounds sample by sample and writes them as 16-bit WAV through libsndfile. Make turns
 * a per-frame function into interleaved samples, with the same value on every channel. Most
 * generators then call NormalizePeak, which measures with Peak and scales with Scale, so that the
 * peak lands exactly at the requested level.
 */
#include "support/SoundFixtures.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <sndfile.h>

namespace sonivane::test {
namespace {

// The frame count is rounded: 0.5 s at 44100 Hz is 22050 frames, or 44100 samples in stereo.
// sampleAt is called once per frame, in order, which the generators that keep state rely on.
Sound Make(double seconds, int rate, int channels, const auto& sampleAt) {
    Sound s{rate, channels, {}};
    const auto frames = std::int64_t(std::llround(seconds * rate));
    s.samples.reserve(std::size_t(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const float v = float(sampleAt(i, double(i) / rate));
        for (int c = 0; c < channels; ++c)
            s.samples.push_back(v);
    }
    return s;
}

} // namespace

float Sound::Peak() const {
    float peak = 0;
    for (const float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

void Sound::Scale(double db) {
    // Converts decibels to a gain factor: -6 dB gives about 0.501.
    const auto f = float(std::pow(10.0, db / 20.0));
    for (float& v : samples)
        v *= f;
}

void Sound::NormalizePeak(double db) {
    // A peak of 0.5 is about -6.02 dBFS, so a target of -1 scales by about 5.02 dB; silence, with
    // a peak of 0, is left as it is.
    if (const float peak = Peak(); peak > 0)
        Scale(db - 20.0 * std::log10(double(peak)));
}

void Sound::Append(const Sound& other) {
    // The samples are joined as they are, and this sound keeps its own rate and channel count.
    samples.insert(samples.end(), other.samples.begin(), other.samples.end());
}

Sound Sine(double seconds, double freq, double peakDb, int rate, int channels) {
    const double a = std::pow(10.0, peakDb / 20.0);
    return Make(seconds, rate, channels, [&](std::int64_t, double t) {
        return a * std::sin(2 * std::numbers::pi * freq * t);
    });
}

Sound Noise(double seconds, double peakDb, unsigned seed, int rate, int channels) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Sound s = Make(seconds, rate, channels, [&](std::int64_t, double) { return dist(gen); });
    s.NormalizePeak(peakDb);
    return s;
}

Sound Kick(double seconds, double peakDb, int rate, int channels) {
    double phase = 0;
    Sound s = Make(seconds, rate, channels, [&](std::int64_t, double t) {
        // The frequency falls from 150 Hz at the start toward 40 Hz. The phase is summed frame by
        // frame, because sin(2*pi*freq*t) with a changing freq would jump.
        const double freq = 40 + 110 * std::exp(-t * 30); // a fast downward sweep
        phase += 2 * std::numbers::pi * freq / rate;
        return std::exp(-t * 20) * std::sin(phase);
    });
    s.NormalizePeak(peakDb);
    return s;
}

Sound SpeechLike(double seconds, double peakDb, int rate, int channels) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    double low = 0; // a one-pole low-pass: speech has little above a few kHz
    Sound s = Make(seconds, rate, channels, [&](std::int64_t, double t) {
        low += 0.2 * (dist(gen) - low);
        // Each 0.25 s syllable sounds for its first 0.15 s under a half-sine envelope and is
        // silent for the last 0.1 s.
        const double syllable = std::fmod(t * 4, 1.0); // four a second
        const double envelope = syllable < 0.6 ? std::sin(std::numbers::pi * syllable / 0.6) : 0;
        return low * envelope;
    });
    s.NormalizePeak(peakDb);
    return s;
}

Sound Silence(double seconds, int rate, int channels) {
    return Make(seconds, rate, channels, [](std::int64_t, double) { return 0.0; });
}

std::vector<std::int16_t> AsPcm16(const Sound& sound) {
    std::vector<std::int16_t> out;
    out.reserve(sound.samples.size());
    for (const float v : sound.samples)
        out.push_back(std::int16_t(std::clamp(std::lrint(double(v) * 32768.0), -32768L, 32767L)));
    return out;
}

bool WriteWav(const QString& path, const Sound& sound) {
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    const std::vector<std::int16_t> pcm = AsPcm16(sound);
    const sf_count_t frames = sound.Frames();
    // sf_writef_short counts frames of interleaved samples. The file is closed either way, and
    // both the write and the close must succeed.
    const bool ok = sf_writef_short(f, pcm.data(), frames) == frames;
    return sf_close(f) == 0 && ok;
}

} // namespace sonivane::test
