#pragma once

#include "support/QtPrinters.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <vector>

namespace sonivane::test {

// Runs a program to its end; true when it exited with 0.
bool Run(const QString& program, const QStringList& args, QByteArray* output = nullptr);

// Sound files made with sox and lame at test time. Each returns the file's path.
QString MakeTone(const QString& folder, const QString& name, double seconds, int freq = 440,
                 int rate = 44100, int channels = 2);
// MP3 from a tone; lameArgs such as {"-b", "128"} (CBR), {"-V", "2"} (VBR), {"-V", "2", "-t"}.
QString MakeMp3(const QString& folder, const QString& name, double seconds,
                const QStringList& lameArgs, int freq = 440);

// A tone encoded by Debian's own encoder for the name's suffix: .flac (flac), .ogg and
// .oga (oggenc), .opus (opusenc; decoded at 48 kHz unless Opus has the input's rate);
// any other suffix is written by sox itself (.aif, .aifc, .caf, .w64, .wav ...).
QString MakeEncoded(const QString& folder, const QString& name, double seconds, int freq = 440,
                    int rate = 44100, int channels = 2);

// A temporary folder of short tones of different pitch (a.wav, b.wav, c.wav unless
// named otherwise).
struct ToneFolder {
    QTemporaryDir dir;
    explicit ToneFolder(double seconds = 0.5,
                        QStringList names = {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                                             QStringLiteral("c.wav")}) {
        int freq = 440;
        for (const QString& n : names)
            MakeTone(dir.path(), n, seconds, freq += 110);
    }
    QString path() const { return dir.path(); }
    QString file(const QString& name) const { return dir.path() + u'/' + name; }
};

// Runs the test `filter` of this test binary in a fresh process whose environment has
// `childVariable` set and the given "NAME=value" entries; returns what the child printed
// on stderr and fails the calling test when the child did not pass.
QByteArray RunTestInChild(const QString& filter, const char* childVariable,
                          const QStringList& environment, int* exitCode);

// The same, with PULSE_SERVER pointing at a socket that does not exist.
QByteArray RunTestInChildWithoutServer(const QString& filter, const char* childVariable,
                                       int* exitCode);

// Bytes of a file, and writing bytes to a file (paths are native bytes).
QByteArray ReadBytes(const QByteArray& nativePath);
bool WriteBytes(const QByteArray& nativePath, const QByteArray& data);

// Records what the rig's null sink plays (44.1 kHz, 2 channels, s16le). The recorder
// writes straight to a file, so a test may wait without processing events.
class Recorder {
public:
    Recorder();
    ~Recorder();
    bool Start(int latencyMs = 20);
    // Stops and returns the left channel.
    std::vector<int16_t> Stop();
    // Stops and returns both channels, interleaved.
    std::vector<int16_t> StopStereo();

private:
    QProcess proc_;
    QString file_;
};

// Facts about a recorded tone.
struct ToneFacts {
    double firstLoudSecond = -1; // where the level first exceeds the threshold
    double loudSeconds = 0;      // from the first to the last loud sample
    double frequency = 0;        // from zero crossings where it sounds (gaps left out)
};
ToneFacts AnalyseTone(const std::vector<int16_t>& samples, int rate = 44100, int threshold = 1000);
// The level of the first 20 ms (at 44.1 kHz) of loud sound in a recording, in dB of full
// scale; -200 when the recording holds less than that.
double FirstLevelDb(const std::vector<int16_t>& samples);

} // namespace sonivane::test
