/*
 * Runs outside programs for the tests. Run starts a program and waits for it, and the Make
 * functions use it to have sox synthesize a tone that lame, flac, oggenc or opusenc then encode
 * from a temporary WAV. RunTestInChild reruns one test of this binary with a changed environment.
 * Recorder captures the null sink's monitor through parec into a raw file, and AnalyseTone and
 * FirstLevelDb measure what it captured.
 */
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sonivane::test {

bool Run(const QString& program, const QStringList& args, QByteArray* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    // A program still running after that has not succeeded (its exit code reads 0 then).
    const bool finished = p.waitForFinished(60000);
    // output may be null; when it is given, it is filled even if the program failed, so the caller
    // can show why.
    if (output)
        *output = p.readAll();
    return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString MakeTone(const QString& folder, const QString& name, double seconds, int freq, int rate,
                 int channels) {
    const QString path = folder + u'/' + name;
    // With -n, sox synthesizes from nothing: a sine at half amplitude in 16 bits. The result of
    // Run is not checked, so the path comes back whether or not the file was made.
    Run(QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
         QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), path,
         QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
         QString::number(freq), QStringLiteral("vol"), QStringLiteral("0.5")});
    return path;
}

QString MakeMp3(const QString& folder, const QString& name, double seconds,
                const QStringList& lameArgs, int freq) {
    const QString wav = MakeTone(folder, name + QStringLiteral(".src.wav"), seconds, freq);
    const QString path = folder + u'/' + name;
    QStringList args{QStringLiteral("--quiet")};
    args += lameArgs;
    args << wav << path;
    Run(QStringLiteral("lame"), args);
    QFile::remove(wav);
    return path;
}

QString MakeEncoded(const QString& folder, const QString& name, double seconds, int freq, int rate,
                    int channels) {
    // The suffix after the last dot picks the encoder, with case ignored: "a.FLAC" uses flac, and
    // any other suffix is left to MakeTone to write directly.
    const QString suffix = name.section(u'.', -1).toLower();
    const QString path = folder + u'/' + name;
    QString program;
    QStringList args;
    if (suffix == QStringLiteral("flac")) {
        program = QStringLiteral("flac");
        args << QStringLiteral("--silent") << QStringLiteral("--force") << QStringLiteral("-o")
             << path;
    } else if (suffix == QStringLiteral("ogg") || suffix == QStringLiteral("oga")) {
        program = QStringLiteral("oggenc");
        args << QStringLiteral("--quiet") << QStringLiteral("-o") << path;
    } else if (suffix == QStringLiteral("opus")) {
        program = QStringLiteral("opusenc");
        args << QStringLiteral("--quiet");
    } else {
        return MakeTone(folder, name, seconds, freq, rate, channels);
    }
    const QString wav =
        MakeTone(folder, name + QStringLiteral(".src.wav"), seconds, freq, rate, channels);
    args << wav;
    // opusenc takes its input and output as positional arguments in that order, whereas flac and
    // oggenc got -o before the input.
    if (program == QStringLiteral("opusenc"))
        args << path;
    Run(program, args);
    QFile::remove(wav);
    return path;
}

QByteArray RunTestInChild(const QString& filter, const char* childVariable,
                          const QStringList& environment, int* exitCode) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    child.setProcessEnvironment(env);
    // The child is this same binary, limited by the filter; childVariable set to 1 tells the test
    // that it is running as the child.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + filter});
    // A child still running after 60 s is killed, and one that crashed or was killed reports -1.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    const QByteArray out = child.readAllStandardOutput();
    // Anything but exactly one passing test counts as a failure, a filter that matched no test
    // included; the child's stdout goes into the failure and its stderr is returned.
    if (*exitCode != 0 || !out.contains("[  PASSED  ] 1 test."))
        ADD_FAILURE() << out.constData();
    return child.readAllStandardError();
}

QByteArray RunTestInChildWithoutServer(const QString& filter, const char* childVariable,
                                       int* exitCode) {
    // The socket named in the temporary folder is never created, so the child finds no server; the
    // folder lasts until the child has finished.
    QTemporaryDir dir;
    return RunTestInChild(filter, childVariable,
                          {QStringLiteral("PULSE_SERVER=unix:") + dir.path() + "/missing"},
                          exitCode);
}

QByteArray ReadBytes(const QByteArray& nativePath) {
    QByteArray out;
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, n);
    ::close(fd);
    return out;
}

bool WriteBytes(const QByteArray& nativePath, const QByteArray& data) {
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A single write call must take all the data; the file is truncated, or created with mode
    // 0644.
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && ok;
}

Recorder::Recorder() = default;

Recorder::~Recorder() {
    if (proc_.state() != QProcess::NotRunning) {
        proc_.kill();
        proc_.waitForFinished(2000);
    }
}

bool Recorder::Start(int latencyMs) {
    // The name holds the process id and this object's address in hex, so recorders alive at the
    // same time, in one process or several, never share a file.
    file_ = QStringLiteral("/tmp/sonivane-rec-%1-%2.raw")
                .arg(::getpid())
                .arg(reinterpret_cast<quintptr>(this), 0, 16);
    proc_.setStandardOutputFile(file_, QIODevice::Truncate);
    // Records the null sink's monitor as raw 16-bit little-endian stereo at 44100 Hz, the format
    // StopStereo decodes.
    proc_.start(QStringLiteral("parec"),
                {QStringLiteral("--latency-msec=%1").arg(latencyMs),
                 QStringLiteral("--device=nullsink.monitor"), QStringLiteral("--raw"),
                 QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                 QStringLiteral("--channels=2")});
    if (!proc_.waitForStarted(5000))
        return false;
    // Give the recorder a moment to connect before anything plays.
    QThread::msleep(300);
    return true;
}

std::vector<int16_t> Recorder::StopStereo() {
    // The pause lets the last of what played reach the file before parec is terminated.
    QThread::msleep(100);
    proc_.terminate();
    proc_.waitForFinished(3000);
    const QByteArray raw = ReadBytes(QFile::encodeName(file_));
    QFile::remove(file_);
    // Each stereo frame is 4 bytes, and a partial frame at the end is dropped: 10 bytes give 2
    // frames, or 4 samples.
    std::vector<int16_t> samples(size_t(raw.size() / 4) * 2);
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(int16_t));
    return samples;
}

std::vector<int16_t> Recorder::Stop() {
    const std::vector<int16_t> both = StopStereo();
    std::vector<int16_t> left;
    left.reserve(both.size() / 2);
    for (size_t i = 0; i < both.size(); i += 2)
        left.push_back(both[i]);
    return left;
}

ToneFacts AnalyseTone(const std::vector<int16_t>& samples, int rate, int threshold) {
    ToneFacts f;
    long first = -1, last = -1;
    // first and last mark the outermost samples above threshold in absolute value; if there are
    // none, the facts come back as constructed.
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > threshold) {
            if (first < 0)
                first = long(i);
            last = long(i);
        }
    }
    if (first < 0)
        return f;
    f.firstLoudSecond = double(first) / rate;
    f.loudSeconds = double(last - first) / rate;
    // The pitch from the sounding part only: a stretch of silence inside it (a sound
    // server that missed a cycle on a loaded machine) would otherwise lower the figure.
    const long block = std::max(1, rate / 200); // 5 ms
    long crossings = 0, sounding = 0;
    for (long at = first; at < last; at += block) {
        const long end = std::min(at + block, last);
        bool loud = false;
        for (long i = at; i <= end && !loud; ++i)
            loud = std::abs(int(samples[size_t(i)])) > threshold;
        if (!loud)
            continue;
        sounding += end - at;
        // A crossing is a change between negative and non-negative; a 440 Hz tone sounding for 1 s
        // gives about 880 crossings, and so 440 Hz.
        for (long i = at + 1; i <= end; ++i)
            if ((samples[size_t(i - 1)] < 0) != (samples[size_t(i)] < 0))
                ++crossings;
    }
    if (sounding > 0)
        f.frequency = crossings / 2.0 / (double(sounding) / rate);
    return f;
}

double FirstLevelDb(const std::vector<int16_t>& samples) {
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [](int16_t v) { return std::abs(int(v)) > 100; });
    // 882 samples are 20 ms at 44100 Hz; if fewer than that follow the first sample above 100, the
    // result is -200.
    if (samples.end() - first < 882)
        return -200;
    double sum = 0;
    for (auto i = first; i < first + 882; ++i)
        sum += double(*i) * double(*i);
    // Mean power relative to full scale: samples all at 16384 give 10*log10(0.25), about -6.02 dB.
    return 10 * std::log10(sum / 882 / (32768.0 * 32768.0));
}

} // namespace sonivane::test
