#pragma once

// Sound files made sample by sample, for tests that need exact levels: written as 16-bit
// PCM WAV by libsndfile. Samples are interleaved floats, full scale at +-1.
#include <QString>
#include <cstdint>
#include <vector>

namespace sonivane::test {

struct Sound {
    int rate = 44100;
    int channels = 2;
    std::vector<float> samples;

    std::int64_t Frames() const { return std::int64_t(samples.size()) / channels; }
    double Seconds() const { return double(Frames()) / rate; }
    // The largest absolute sample.
    float Peak() const;
    void Scale(double db);
    // Scales so that the largest sample is at db (dBFS).
    void NormalizePeak(double db);
    void Append(const Sound& other);
};

// Both channels the same.
Sound Sine(double seconds, double freq, double peakDb, int rate = 44100, int channels = 2);
// White noise (one seed, so every run the same), peak at peakDb.
Sound Noise(double seconds, double peakDb, unsigned seed = 1, int rate = 44100, int channels = 2);
// A decaying low sine sweep, peak at peakDb.
Sound Kick(double seconds, double peakDb, int rate = 44100, int channels = 2);
// Noise shaped into syllables: four bursts a second with pauses between them.
Sound SpeechLike(double seconds, double peakDb, int rate = 44100, int channels = 2);
// All zeros.
Sound Silence(double seconds, int rate = 44100, int channels = 2);

// Writes 16-bit PCM WAV (each sample rounded to the nearest step); true on success.
bool WriteWav(const QString& path, const Sound& sound);
// The same samples as the file holds them, at 16 bits.
std::vector<std::int16_t> AsPcm16(const Sound& sound);

} // namespace sonivane::test
