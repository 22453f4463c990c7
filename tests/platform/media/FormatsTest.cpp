// Every format and WAV shape a sorter meets: each opens, has its exact length, seeks,
// plays to its end; damaged ones give an error; RF64 and W64 beyond 4 GiB.
#include "MediaCommands.h"
#include "platform/media/CommandParser.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/OpenDecoder.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::OpenCmd;
using test::WaitFor;

QByteArray Le(std::uint64_t v, int bytes) {
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xff);
    return out;
}

// A PCM "fmt " body: 16-bit integers unless told otherwise.
QByteArray FmtBody(int channels, int rate, int bits = 16) {
    const int block = channels * bits / 8;
    return Le(1, 2) + Le(std::uint64_t(channels), 2) + Le(std::uint64_t(rate), 4) +
           Le(std::uint64_t(rate * block), 4) + Le(std::uint64_t(block), 2) +
           Le(std::uint64_t(bits), 2);
}

// An RF64 header (ds64 holds the sizes, the 32-bit fields are all ones) for dataBytes of
// 16-bit stereo at 44.1 kHz.
QByteArray Rf64Header(std::uint64_t dataBytes) {
    const QByteArray fmt = FmtBody(2, 44100);
    QByteArray ds64 = Le(0, 8) + Le(dataBytes, 8) + Le(dataBytes / 4, 8) + Le(0, 4);
    QByteArray h = "RF64" + Le(0xffffffff, 4) + "WAVE" + "ds64" + Le(28, 4) + ds64 + "fmt " +
                   Le(16, 4) + fmt + "data" + Le(0xffffffff, 4);
    h.replace(20, 8, Le(std::uint64_t(h.size()) - 8 + dataBytes, 8)); // the RIFF size
    return h;
}

// Sony Wave64: chunks named by GUIDs, 64-bit sizes that count the 24-byte chunk header.
QByteArray W64Header(std::uint64_t dataBytes) {
    const QByteArray tail("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
    const QByteArray riff("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
    const QByteArray fmt = FmtBody(2, 44100);
    QByteArray h = riff + Le(0, 8) + "wave" + tail + "fmt " + tail +
                   Le(24 + std::uint64_t(fmt.size()), 8) + fmt + "data" + tail +
                   Le(24 + dataBytes, 8);
    h.replace(16, 8, Le(std::uint64_t(h.size()) + dataBytes, 8));
    return h;
}

// A WAV with other chunks before "data": a Broadcast WAV "bext" chunk and an odd-sized
// one (with its pad byte), as field recorders write them.
QByteArray WithChunksBeforeData(const QByteArray& wav) {
    const qsizetype data = wav.indexOf("data");
    QByteArray bext = "bext" + Le(602, 4) + QByteArray(602, '\0');
    bext.replace(8, 12, "Sonivane rec");
    const QByteArray odd = "LIST" + Le(5, 4) + "INFOx" + QByteArray(1, '\0');
    QByteArray out = wav.left(data) + bext + odd + wav.mid(data);
    out.replace(4, 4, Le(std::uint64_t(out.size()) - 8, 4));
    return out;
}

// Where a file's audio starts, found from its own structure: what lies before is the
// header. -1 when not found.
qsizetype AudioStart(const QByteArray& b, const QString& suffix) {
    if (suffix == "flac") {
        qsizetype at = 4;
        while (at + 4 <= b.size()) {
            const auto type = std::uint8_t(b[at]);
            const qsizetype len = (qsizetype(std::uint8_t(b[at + 1])) << 16) |
                                  (qsizetype(std::uint8_t(b[at + 2])) << 8) |
                                  qsizetype(std::uint8_t(b[at + 3]));
            at += 4 + len;
            if (type & 0x80)
                return at;
        }
        return -1;
    }
    if (suffix == "ogg" || suffix == "opus") {
        // Identification, comments (and Vorbis' setup): the audio starts on page 3.
        qsizetype at = 0;
        for (int page = 1; page < 3 && at >= 0; ++page)
            at = b.indexOf("OggS", at + 1);
        return at;
    }
    if (suffix == "aiff" || suffix == "aifc")
        return b.indexOf("SSND") + 16;
    if (suffix == "caf")
        return b.indexOf("data") + 12;
    if (suffix == "w64")
        return b.indexOf(QByteArray("data\xf3\xac\xd3\x11", 8)) + 24;
    return b.indexOf("data") + 8;
}

// The pitch of a recorded tone from the median time between upward zero crossings
// (interpolated), so that a gap from a busy machine does not change it.
// steep: how far a crossing must rise in one sample to be the tone's, not noise.
template <typename Sample>
double MedianPitch(const std::vector<Sample>& samples, int rate = 44100, double steep = 500) {
    std::vector<double> crossings;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double a = double(samples[i - 1]), b = double(samples[i]);
        if (a < 0 && b >= 0 && b - a > steep)
            crossings.push_back(double(i - 1) + -a / (b - a));
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    if (periods.empty())
        return 0;
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2),
                     periods.end());
    return rate / periods[periods.size() / 2];
}

// A null sink of 32-bit floats on the rig's server for as long as it lives, and a
// recording of what it plays: where the server keeps floats, nothing below 16 bits is
// lost on the way to the sink.
class FloatSink {
public:
    static constexpr const char* kName = "sonivane_float";
    static constexpr int kRate = 48000;

    FloatSink() {
        QByteArray out;
        if (test::Run("pactl",
                      {"load-module", "module-null-sink",
                       QStringLiteral("sink_name=%1").arg(QLatin1String(kName)), "format=float32le",
                       QStringLiteral("rate=%1").arg(kRate), "channels=1", "norewinds=1"},
                      &out))
            module_ = out.trimmed();
    }
    ~FloatSink() {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.kill();
            recorder_.waitForFinished(2000);
        }
        QFile::remove(file_);
        if (!module_.isEmpty())
            test::Run("pactl", {"unload-module", QString::fromLatin1(module_)});
    }
    FloatSink(const FloatSink&) = delete;
    FloatSink& operator=(const FloatSink&) = delete;

    bool Loaded() const { return !module_.isEmpty(); }
    // Moves a stream of ours (a sink input of the server) onto this sink.
    bool Take(std::uint32_t sinkInput) const {
        return test::Run("pactl",
                         {"move-sink-input", QString::number(sinkInput), QLatin1String(kName)});
    }
    bool StartRecording() {
        file_ = QStringLiteral("/tmp/sonivane-float-%1.raw").arg(::getpid());
        recorder_.setStandardOutputFile(file_, QIODevice::Truncate);
        recorder_.start("parec", {"--latency-msec=20",
                                  QStringLiteral("--device=%1.monitor").arg(QLatin1String(kName)),
                                  "--raw", "--format=float32le",
                                  QStringLiteral("--rate=%1").arg(kRate), "--channels=1"});
        if (!recorder_.waitForStarted(5000))
            return false;
        std::this_thread::sleep_for(300ms); // connected before anything plays
        return true;
    }
    std::vector<float> StopRecording() {
        std::this_thread::sleep_for(100ms);
        recorder_.terminate();
        recorder_.waitForFinished(3000);
        const QByteArray raw = test::ReadBytes(QFile::encodeName(file_));
        std::vector<float> samples(std::size_t(raw.size()) / sizeof(float));
        std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
        return samples;
    }

private:
    QByteArray module_;
    QProcess recorder_;
    QString file_;
};

double Db(double level) {
    return level > 0 ? 20 * std::log10(level) : -400;
}

class FormatsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const QString& name) const {
        return (dir_.path() + u'/' + name).toStdString();
    }
    std::int64_t Status(const char* item) {
        std::string answer;
        const std::uint32_t r = ch_.SendString(std::string("status voice1 ") + item, &answer, 100);
        EXPECT_EQ(r, 0u) << item;
        return r == 0 ? std::stoll(answer) : -1;
    }
    QTemporaryDir dir_;
    MediaChannel ch_;
};

// Every frame the decoder gives, from where it stands (as the output takes them).
std::int64_t DecodeAll(Decoder& d, std::vector<std::int16_t>* firstFrames = nullptr) {
    const std::size_t channels = std::size_t(d.Format().channels);
    std::vector<std::int16_t> buf(1024 * channels);
    std::int64_t frames = 0;
    while (const std::size_t n = d.Read(buf.data(), 1024)) {
        if (firstFrames && frames == 0)
            firstFrames->assign(buf.begin(), buf.begin() + std::ptrdiff_t(n * channels));
        frames += std::int64_t(n);
    }
    return frames;
}

struct Shape {
    const char* name;    // the suffix picks the encoder
    QStringList soxArgs; // sample format for sox (empty: MakeEncoded's 16-bit)
    int rate = 44100;
    int channels = 2;
    int frames = 0;          // expected, at the decoded rate; 0: seconds * rate
    int slack = 0;           // frames the codec may add (block padding)
    int outChannels = 0;     // 0: channels
    bool lossless = true;    // samples after a seek are the same as read straight through
    bool extensible = false; // the file must be WAVE_FORMAT_EXTENSIBLE
};

constexpr double kSeconds = 0.4;

const Shape kShapes[] = {
    {"flac.flac", {}},
    {"vorbis.ogg", {}, 44100, 2, 0, 0, 0, false},
    {"vorbis-mono.oga", {}, 22050, 1, 0, 0, 0, false},
    {"opus.opus", {}, 48000, 2, 0, 0, 0, false},
    {"aiff.aiff", {"-b", "24"}},
    {"aifc.aifc", {"-b", "16"}},
    {"caf.caf", {"-b", "24"}},
    {"w64.w64", {"-b", "16"}},
    {"u8.wav", {"-b", "8", "-e", "unsigned-integer"}},
    {"s16.wav", {"-b", "16"}},
    {"s24.wav", {"-b", "24"}, 44100, 2, 0, 0, 0, true, true},
    {"s32.wav", {"-b", "32"}},
    {"f32.wav", {"-b", "32", "-e", "floating-point"}},
    {"f64.wav", {"-b", "64", "-e", "floating-point"}},
    {"mono.wav", {"-b", "16"}, 44100, 1},
    {"6ch.wav", {"-b", "16"}, 48000, 6, 0, 0, 0, true, true},
    {"8ch.wav", {"-b", "24"}, 48000, 8},
    {"12ch.wav", {"-b", "16"}, 48000, 12, 0, 0, 2},
    {"8k.wav", {"-b", "16"}, 8000, 1},
    {"96k.wav", {"-b", "24"}, 96000},
    {"192k.wav", {"-b", "24"}, 192000},
    {"ima.wav", {"-e", "ima-adpcm"}, 22050, 1, 0, 2041, 0, false},
    {"ms.wav", {"-e", "ms-adpcm"}, 22050, 2, 0, 1012, 0, false},
    {"ulaw.wav", {"-e", "u-law"}, 8000, 1},
    {"alaw.wav", {"-e", "a-law"}, 8000, 1},
};

// Makes one shape's file; its path.
std::string MakeShape(const QString& folder, const Shape& s) {
    const QString name = QString::fromLatin1(s.name);
    if (s.soxArgs.isEmpty())
        return test::MakeEncoded(folder, name, kSeconds, 440, s.rate, s.channels).toStdString();
    const QString path = folder + u'/' + name;
    QStringList args{"-n", "-r", QString::number(s.rate), "-c", QString::number(s.channels)};
    args << s.soxArgs << path << "synth" << QString::number(kSeconds) << "sine"
         << "440"
         << "vol"
         << "0.5";
    EXPECT_TRUE(test::Run("sox", args)) << s.name;
    return path.toStdString();
}

// Opens, finds the exact length, seeks to the middle and reads on from there.
TEST_F(FormatsTest, EveryShapeHasItsExactLengthAndSeeks) {
    std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = MakeShape(dir_.path(), s);
        if (s.extensible) {
            const QByteArray head = test::ReadBytes(QByteArray::fromStdString(path)).left(22);
            ASSERT_EQ(head.mid(20, 2), QByteArray("\xfe\xff", 2));
        }
        OpenedDecoder d = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        const AudioFormat f = d.decoder->Format();
        EXPECT_EQ(f.rate, s.rate);
        EXPECT_EQ(f.channels, s.outChannels ? s.outChannels : s.channels);
        std::vector<std::int16_t> first;
        const std::int64_t truth = DecodeAll(*d.decoder, &first);
        const std::int64_t expected = s.frames ? s.frames : std::llround(kSeconds * s.rate);
        EXPECT_GE(truth, expected);
        EXPECT_LE(truth, expected + s.slack);
        ASSERT_TRUE(WaitFor([&] { return d.decoder->LengthExact(); }));
        EXPECT_EQ(d.decoder->LengthFrames(), truth);
        // The tone is there, at its level.
        int peak = 0;
        for (const std::int16_t v : first)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 10000);
        EXPECT_LT(peak, 23000);

        // The middle: the same samples as read straight through, and the rest of the file.
        const std::int64_t middle = truth / 2;
        OpenedDecoder straight = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(straight.error, 0u);
        std::vector<std::int16_t> skip(std::size_t(middle) * std::size_t(f.channels));
        std::int64_t skipped = 0;
        while (skipped < middle) {
            const std::size_t n =
                straight.decoder->Read(skip.data(), std::size_t(middle - skipped));
            ASSERT_GT(n, 0u);
            skipped += std::int64_t(n);
        }
        std::vector<std::int16_t> want(64 * std::size_t(f.channels)), got(want.size());
        ASSERT_EQ(straight.decoder->Read(want.data(), 64), 64u);
        ASSERT_TRUE(d.decoder->Seek(middle));
        ASSERT_EQ(d.decoder->Read(got.data(), 64), 64u);
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(got[i], want[i], s.lossless ? 0 : 600) << "sample " << i;
        ASSERT_TRUE(d.decoder->Seek(middle));
        EXPECT_EQ(DecodeAll(*d.decoder), truth - middle);

        // Through the channel: the length, a seek to the middle, play to the end.
        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        const std::int64_t lengthMs = truth * 1000 / s.rate;
        EXPECT_EQ(Status("length"), lengthMs);
        ASSERT_EQ(ch_.SendString("seek voice1 to " + std::to_string(lengthMs / 2)), 0u);
        EXPECT_NEAR(Status("position"), lengthMs / 2, 1); // whole frames, not milliseconds
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == lengthMs; }));
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

// A few representative files through the server: the right pitch for the right time.
TEST_F(FormatsTest, TonesReachTheServerAtTheirPitch) {
    const struct {
        const char* name;
        int rate;
        int channels;
    } cases[] = {{"t.flac", 44100, 2},
                 {"t.ogg", 44100, 2},
                 {"t.opus", 48000, 2},
                 {"t.aiff", 96000, 2},
                 {"t12.wav", 48000, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test::MakeEncoded(dir_.path(), QString::fromLatin1(c.name), 1.0,
                                                   660, c.rate, c.channels)
                                     .toStdString();
        test::Recorder rec;
        ASSERT_TRUE(rec.Start());
        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == 1000; }));
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
        const std::vector<std::int16_t> recorded = rec.Stop();
        EXPECT_NEAR(MedianPitch(recorded), 660, 3);
        EXPECT_GT(test::AnalyseTone(recorded).loudSeconds, 0.95);
    }
}

// Cut inside the header, or after it with no audio: an error, never a crash or a hang.
// Cut in the middle of the audio: what is there plays, and the position reaches the
// length, or the file is called damaged.
TEST_F(FormatsTest, DamagedFilesGiveAnError) {
    for (const char* name :
         {"d.flac", "d.ogg", "d.opus", "d.aiff", "d.aifc", "d.caf", "d.w64", "d.wav"}) {
        SCOPED_TRACE(name);
        const QString qname = QString::fromLatin1(name);
        const QByteArray good = test::ReadBytes(
            QByteArray::fromStdString(test::MakeEncoded(dir_.path(), qname, 3.0).toStdString()));
        const qsizetype audio = AudioStart(good, qname.section(u'.', -1));
        ASSERT_GT(audio, 8);
        ASSERT_LT(audio, good.size());
        const struct {
            const char* what;
            QByteArray bytes;
        } broken[] = {
            {"first 12 bytes", good.left(12)},
            {"half the header", good.left(audio / 2)},
            {"header only", good.left(audio)},
        };
        for (const auto& b : broken) {
            SCOPED_TRACE(b.what);
            const std::string path = Path(QStringLiteral("broken-") + qname);
            ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), b.bytes));
            const std::uint32_t r = ch_.SendString(OpenCmd(path));
            EXPECT_TRUE(r == MCIERR_DAMAGED_FILE || r == MCIERR_UNSUPPORTED_FILE)
                << r << ": " << MediaChannel::ErrorString(r);
            EXPECT_EQ(ch_.SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
        }
        // Ogg: inside the last page (an Ogg page holds seconds of audio); others: halfway.
        const bool ogg = good.startsWith("OggS");
        const qsizetype cutAt =
            ogg ? good.lastIndexOf("OggS") + 100 : audio + (good.size() - audio) / 2;
        const std::string cut = Path(QStringLiteral("cut-") + qname);
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(cut), good.left(cutAt)));
        // libsndfile refuses some formats cut short (CAF): then it is damaged.
        const std::uint32_t r = ch_.SendString(OpenCmd(cut));
        if (r != 0) {
            EXPECT_EQ(r, MCIERR_DAMAGED_FILE);
            continue;
        }
        ASSERT_EQ(ch_.SendString("seek voice1 to 1000"), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == Status("length"); }));
        EXPECT_GE(Status("length"), 1000);
        EXPECT_LE(Status("length"), 3000);
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

// RF64 and W64 files beyond 4 GiB (sparse: silence that takes no room): the full length,
// and a seek near the end plays to it.
TEST_F(FormatsTest, Rf64AndW64BeyondFourGiB) {
    constexpr std::uint64_t kDataBytes = 5ull << 30; // 5 GiB of 16-bit stereo
    constexpr std::int64_t kFrames = std::int64_t(kDataBytes / 4);
    const struct {
        const char* name;
        QByteArray header;
    } cases[] = {{"big.rf64", Rf64Header(kDataBytes)}, {"big.w64", W64Header(kDataBytes)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), c.header));
        if (::truncate(path.c_str(), off_t(std::uint64_t(c.header.size()) + kDataBytes)) != 0)
            GTEST_SKIP() << "this file system holds no 5 GiB file: " << std::strerror(errno);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_LT(st.st_blocks * 512, 1 << 20) << "not sparse here";

        OpenedDecoder d = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        EXPECT_EQ(d.decoder->LengthFrames(), kFrames);
        EXPECT_TRUE(d.decoder->LengthExact());
        ASSERT_TRUE(d.decoder->Seek(kFrames / 2));
        ASSERT_TRUE(d.decoder->Seek(kFrames - 1000));
        EXPECT_EQ(DecodeAll(*d.decoder), 1000);

        // Silence, so the open does not count it as sound that cannot be played.
        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        const std::int64_t lengthMs = kFrames * 1000 / 44100;
        EXPECT_EQ(Status("length"), lengthMs);
        ASSERT_EQ(ch_.SendString("seek voice1 to " + std::to_string(lengthMs - 300)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == lengthMs; }));
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

// An Ogg stream whose end libsndfile cannot find (bytes after the last page) has no
// frame count: the length is found in the background and is exact by the end.
TEST_F(FormatsTest, LengthWithoutACountIsFoundInTheBackground) {
    for (const char* name : {"junk.ogg", "junk.opus"}) {
        SCOPED_TRACE(name);
        const std::string path =
            test::MakeEncoded(dir_.path(), QString::fromLatin1(name), 1.0).toStdString();
        QByteArray bytes = test::ReadBytes(QByteArray::fromStdString(path));
        const int rate = QByteArray(name).endsWith("opus") ? 48000 : 44100;
        bytes += QByteArray(300000, '\0');
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), bytes));

        OpenedDecoder d = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        ASSERT_TRUE(WaitFor([&] { return d.decoder->LengthExact(); }));
        EXPECT_EQ(d.decoder->LengthFrames(), rate);
        d.decoder->Cancel();

        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == 1000; }));
        EXPECT_EQ(Status("length"), 1000);
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

// A small RF64 file made by hand (sox writes none): plays like any WAV.
TEST_F(FormatsTest, SmallRf64AndBroadcastWavPlay) {
    const QByteArray wav = test::ReadBytes(QByteArray::fromStdString(
        test::MakeEncoded(dir_.path(), QStringLiteral("src.wav"), 0.5).toStdString()));
    const qsizetype data = wav.indexOf("data") + 8;
    const QByteArray audio = wav.mid(data);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"small.rf64", Rf64Header(std::uint64_t(audio.size())) + audio},
        {"bwf.wav", WithChunksBeforeData(wav)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), c.bytes));
        OpenedDecoder d = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        EXPECT_EQ(d.decoder->LengthFrames(), 22050);
        EXPECT_EQ(DecodeAll(*d.decoder), 22050);
        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        EXPECT_EQ(Status("length"), 500);
        ASSERT_EQ(ch_.SendString("seek voice1 to 250"), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == 500; }));
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

// Decoding keeps what a 24-bit file holds below 16 bits: a tone at -120 dB of full scale
// comes out of the decoder, where 16 bits would give silence.
TEST_F(FormatsTest, TwentyFourBitSamplesKeepTheirPrecision) {
    for (const char* name : {"quiet.wav", "quiet.flac"}) {
        SCOPED_TRACE(name);
        const QString path = dir_.path() + u'/' + QLatin1String(name);
        ASSERT_TRUE(test::Run("sox", {"-n", "-r", "48000", "-c", "1", "-b", "24", "-D", path,
                                      "synth", "0.2", "sine", "1000", "vol", "0.000001"}));
        OpenedDecoder d = OpenDecoder(path.toStdString(), DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        std::vector<float> samples(9600);
        ASSERT_EQ(d.decoder->ReadFloat(samples.data(), samples.size()), samples.size());
        float peak = 0;
        for (const float v : samples)
            peak = std::max(peak, std::abs(v));
        EXPECT_NEAR(20 * std::log10(peak), -120, 1.5);
    }
}

// The same quiet tone through the sound server to a sink of floats: it arrives at its
// level and pitch, far above the digital silence around it. (A 16-bit sink rounds it to
// silence; the rig's own sink is one.)
TEST_F(FormatsTest, TwentyFourBitQuietToneIsHeardOnAFloatSink) {
    FloatSink sink;
    ASSERT_TRUE(sink.Loaded()) << "the server made no float32le null sink";
    const QString path = dir_.path() + QStringLiteral("/quiet.wav");
    // -D: sox must not dither the tone away on its way to 24 bits.
    ASSERT_TRUE(test::Run("sox", {"-n", "-r", "48000", "-c", "1", "-b", "24", "-D", path, "synth",
                                  "1.5", "sine", "1000", "vol", "0.000001"}));
    ASSERT_EQ(ch_.SendString(OpenCmd(path.toStdString())), 0u);
    const std::optional<std::uint32_t> stream = ch_.StreamIndex();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(sink.Take(*stream));
    ASSERT_TRUE(sink.StartRecording());
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    EXPECT_TRUE(WaitFor([&] { return Status("position") == 1500; }));
    ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    const std::vector<float> recorded = sink.StopRecording();

    // The tone: from the first to the last sample above half its peak.
    const auto loud = [](float v) { return std::abs(v) > 0.5e-6f; };
    const auto first = std::find_if(recorded.begin(), recorded.end(), loud);
    ASSERT_NE(first, recorded.end()) << "nothing above -126 dBFS reached the sink";
    const auto last = std::find_if(recorded.rbegin(), recorded.rend(), loud).base();
    const auto toneFrames = std::distance(first, last);
    EXPECT_NEAR(double(toneFrames) / FloatSink::kRate, 1.5, 0.1);
    // Its level over the middle half: a sine peaking at -120 dBFS has an RMS of -123.
    double sum = 0, peak = 0;
    const auto middle = first + toneFrames / 4;
    for (auto it = middle; it != middle + toneFrames / 2; ++it) {
        sum += double(*it) * double(*it);
        peak = std::max(peak, double(std::abs(*it)));
    }
    EXPECT_NEAR(Db(std::sqrt(sum / double(toneFrames / 2))), -123.0, 1.5);
    EXPECT_NEAR(Db(peak), -120.0, 1.5);
    EXPECT_NEAR(
        MedianPitch(std::vector<float>(middle, middle + toneFrames / 2), FloatSink::kRate, 0.5e-7),
        1000, 2);
    // Up to a millisecond before the tone (its first rise) the sink held digital
    // silence: what was measured is the tone, not noise.
    ASSERT_GT(std::distance(recorded.begin(), first), FloatSink::kRate / 10);
    const auto silence = first - FloatSink::kRate / 1000;
    EXPECT_TRUE(std::all_of(recorded.begin(), silence, [](float v) { return v == 0.0f; }));
}

} // namespace
} // namespace sonivane
