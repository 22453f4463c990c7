#include "platform/media/MediaChannel.h"
#include "MediaCommands.h"
#include "SlowMount.h"
#include "platform/media/CommandParser.h"
#include "platform/media/OpenDecoder.h"
#include "support/PrivateServer.h"
#include "support/TestFiles.h"
#include "version/Version.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::MakeMp3;
using test::MakeTone;
using test::OpenCmd;
using test::SlowMount;
using test::WaitFor;

// Points this process's channels at another sound server while it lives.
class PulseServerFor {
public:
    explicit PulseServerFor(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER"))
            old_ = old;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~PulseServerFor() {
        if (old_)
            ::setenv("PULSE_SERVER", old_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }
    PulseServerFor(const PulseServerFor&) = delete;
    PulseServerFor& operator=(const PulseServerFor&) = delete;

private:
    std::optional<std::string> old_;
};

std::string Native(const QString& s) {
    return s.toStdString();
}

// The sink inputs (playing streams) of the server, as pactl lists them.
QJsonArray SinkInputs() {
    QByteArray out;
    if (!test::Run(QStringLiteral("pactl"),
                   {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                    QStringLiteral("sink-inputs")},
                   &out))
        return {};
    return QJsonDocument::fromJson(out).array();
}

// The stream of process `pid`, once it plays (uncorked).
std::optional<QJsonObject> PlayingStreamOf(qint64 pid) {
    for (const QJsonValue& value : SinkInputs()) {
        const QJsonObject input = value.toObject();
        const QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
        if (properties.value(QStringLiteral("application.process.id")).toString() ==
                QString::number(pid) &&
            !input.value(QStringLiteral("corked")).toBool())
            return input;
    }
    return std::nullopt;
}

// How long a period the server runs at for the one stream of process `pid` (seconds), or
// -1 when not known yet. PipeWire: the stream's node.latency, which the graph's period
// follows; PulseAudio: the latency it configured for the sink.
double ServerLatencyFor(qint64 pid) {
    const std::optional<QJsonObject> stream = PlayingStreamOf(pid);
    if (!stream)
        return -1;
    if (test::OnPipeWire()) {
        const QStringList latency = stream->value(QStringLiteral("properties"))
                                        .toObject()
                                        .value(QStringLiteral("node.latency"))
                                        .toString()
                                        .split(u'/');
        return latency.size() == 2 && latency[1].toDouble() > 0
                   ? latency[0].toDouble() / latency[1].toDouble()
                   : -1;
    }
    QByteArray out;
    if (!test::Run(QStringLiteral("pactl"),
                   {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                    QStringLiteral("sinks")},
                   &out))
        return -1;
    const QJsonArray sinks = QJsonDocument::fromJson(out).array();
    if (sinks.isEmpty())
        return -1;
    const double usec = sinks.first()
                            .toObject()
                            .value(QStringLiteral("latency"))
                            .toObject()
                            .value(QStringLiteral("configured"))
                            .toDouble();
    return usec > 0 ? usec / 1e6 : -1;
}

// Set in the child processes that some tests run themselves in.
constexpr char kChildVariable[] = "SONIVANE_MEDIA_CHILD";

// Whether this process holds a descriptor to a file under path.
bool HoldsFileUnder(const std::string& path) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec).string().starts_with(path))
            return true;
    }
    return false;
}

// The level of a recorded tone in dB of full scale: the RMS from its first to its last
// loud sample.
double LevelDb(const std::vector<int16_t>& samples) {
    long first = -1, last = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) > 1000) {
            if (first < 0)
                first = long(i);
            last = long(i);
        }
    }
    if (first < 0 || last <= first)
        return -200;
    double sum = 0;
    for (long i = first; i <= last; ++i)
        sum += double(samples[size_t(i)]) * double(samples[size_t(i)]);
    return 10 * std::log10(sum / double(last - first + 1) / (32768.0 * 32768.0));
}

// The rig's server, where ctest did not hand its variables over.
class RigEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string rig = SONIVANE_RIG_DIR;
        ::setenv("PULSE_SERVER", ("unix:" + rig + "/native").c_str(), 0);
        ::setenv("HOME", (rig + "/home").c_str(), 0);
        ::setenv("XDG_RUNTIME_DIR", (rig + "/runtime").c_str(), 0);
    }
};
[[maybe_unused]] const auto* const kRig = ::testing::AddGlobalTestEnvironment(new RigEnvironment);

class MediaChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string Path(const char* name) const { return Native(dir_.path()) + "/" + name; }
    std::string Tone(const char* name, double seconds, int freq = 440) {
        return Native(MakeTone(dir_.path(), QString::fromUtf8(name), seconds, freq));
    }
    std::string Mp3(const char* name, double seconds, const QStringList& args) {
        return Native(MakeMp3(dir_.path(), QString::fromUtf8(name), seconds, args));
    }
    std::int64_t Status(const char* item) {
        std::string answer;
        const std::uint32_t r = ch_.SendString(std::string("status voice1 ") + item, &answer, 100);
        EXPECT_EQ(r, 0u) << item;
        return r == 0 ? std::stoll(answer) : -1;
    }
    std::int64_t Position() { return Status("position"); }
    std::int64_t Length() { return Status("length"); }
    bool PlaysToEnd(std::chrono::milliseconds timeout = 5000ms) {
        return WaitFor([&] { return Position() == Length(); }, timeout);
    }
    // A command that must answer at once, also while the file is read slowly.
    std::uint32_t SendAtOnce(const std::string& command, std::string& answer) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::uint32_t r = ch_.SendString(command, &answer, 100);
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, 300ms)
            << command << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        return r;
    }

    QTemporaryDir dir_;
    MediaChannel ch_;
};

// ---- commands through the real sound server ---------------------------------------------

TEST_F(MediaChannelTest, EveryCommandOnAClosedAliasFails) {
    const std::string wav = Tone("a.wav", 0.3);
    const char* commands[] = {
        "play voice1",  "pause voice1",      "resume voice1",          "stop voice1",
        "close voice1", "seek voice1 to 10", "status voice1 position", "status voice1 length"};
    for (const char* c : commands)
        EXPECT_EQ(ch_.SendString(c), MCIERR_ALIAS_NOT_OPEN) << c;
    ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
    EXPECT_EQ(ch_.SendString("play voice2"), MCIERR_ALIAS_NOT_OPEN);
    EXPECT_EQ(ch_.SendString(OpenCmd(wav)), MCIERR_ALIAS_IN_USE);
    EXPECT_EQ(ch_.SendString("close voice1"), 0u);
    for (const char* c : commands)
        EXPECT_EQ(ch_.SendString(c), MCIERR_ALIAS_NOT_OPEN) << c;
}

TEST_F(MediaChannelTest, PlayedToneReachesTheServer) {
    const std::string wav = Tone("tone.wav", 1.0);
    test::Recorder rec;
    ASSERT_TRUE(rec.Start());
    ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
    EXPECT_EQ(Length(), 1000);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    std::int64_t last = 0;
    bool monotonic = true;
    ASSERT_TRUE(WaitFor([&] {
        const std::int64_t p = Position();
        monotonic = monotonic && p >= last && p <= 1000;
        last = p;
        return p == 1000;
    }));
    EXPECT_TRUE(monotonic);
    const auto facts = test::AnalyseTone(rec.Stop());
    EXPECT_NEAR(facts.loudSeconds, 1.0, 0.04);
    EXPECT_NEAR(facts.frequency, 440, 5);
    // At the end play stays at the end.
    EXPECT_EQ(ch_.SendString("play voice1"), 0u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Position(), 1000);
}

TEST_F(MediaChannelTest, PauseResumeStopSeekAndClose) {
    const std::string wav = Tone("t.wav", 2.0);
    ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
    std::string answer = "x";
    EXPECT_EQ(ch_.SendString("status voice1 position", &answer, 100), 0u);
    EXPECT_EQ(answer, "0");
    EXPECT_EQ(ch_.SendString("status voice1 length", &answer, 3), 0u);
    EXPECT_EQ(answer, "20"); // cut to the buffer, as a C buffer of 3 would hold

    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Position() > 200; }));
    ASSERT_EQ(ch_.SendString("pause voice1"), 0u);
    const std::int64_t paused = Position();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Position(), paused);
    ASSERT_EQ(ch_.SendString("resume voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Position() > paused + 100; }));
    ASSERT_EQ(ch_.SendString("stop voice1"), 0u);
    const std::int64_t stopped = Position();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Position(), stopped);

    // Seek moves and stays halted until the next play.
    ASSERT_EQ(ch_.SendString("seek voice1 to 1500", &answer, 100), 0u);
    EXPECT_EQ(Position(), 1500);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Position(), 1500);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Position() > 1550; }));
    EXPECT_TRUE(PlaysToEnd());
    EXPECT_EQ(Position(), 2000);

    // Seek beyond the end clamps; the play after it ends at once.
    ASSERT_EQ(ch_.SendString("seek voice1 to 99999"), 0u);
    EXPECT_GE(Position(), 1999);
    EXPECT_LE(Position(), 2000);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    EXPECT_TRUE(PlaysToEnd(1000ms));

    // Close releases the file: the playback thread lets go of it after the block it may be
    // decoding, and then this process holds no descriptor to it.
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    EXPECT_TRUE(WaitFor([&] { return !HoldsFileUnder(wav); }, 1000ms));
    EXPECT_EQ(ch_.SendString("status voice1 position"), MCIERR_ALIAS_NOT_OPEN);
}

TEST_F(MediaChannelTest, TheThreeOpens) {
    const std::string wav = Tone("plain.wav", 0.5);
    const std::string mp3 = Mp3("plain.mp3", 0.5, {"-b", "128"});
    // MPEG audio in a WAV container, and MPEG audio behind junk.
    const QByteArray frames = test::ReadBytes(QByteArray::fromStdString(mp3));
    QByteArray riff("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x55\0\x02\0\x44\xac\0\0\0\x3e\0\0\x01\0\0\0"
                    "data",
                    40);
    const auto le32 = [](std::uint32_t v) {
        const char b[4] = {char(v & 0xff), char(v >> 8 & 0xff), char(v >> 16 & 0xff),
                           char(v >> 24 & 0xff)};
        return QByteArray(b, 4);
    };
    riff += le32(std::uint32_t(frames.size())) + frames;
    riff.replace(4, 4, le32(std::uint32_t(riff.size() - 8)));
    const std::string inWav = Path("mp3-in.wav");
    ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(inWav), riff));
    const std::string junk = Path("junk-first.mp3");
    ASSERT_TRUE(
        test::WriteBytes(QByteArray::fromStdString(junk), QByteArray(3000, '\x11') + frames));

    struct Case {
        std::string path;
        const char* suffix;
        std::uint32_t result;
    };
    const Case cases[] = {
        {wav, "", 0},
        {mp3, "", 0},
        {mp3, " type MPEGVideo2", 0},
        {inWav, " type MPEGVideo2", 0},
        {junk, " type MPEGVideo2", 0},
        {wav, " type AVIVideo", MCIERR_NO_SUCH_DEVICE_TYPE},
        {mp3, " type waveaudio", MCIERR_NO_SUCH_DEVICE_TYPE},
        {Path("missing.wav"), "", MCIERR_FILE_NOT_FOUND},
        {Path("missing.wav"), " type MPEGVideo2", MCIERR_FILE_NOT_FOUND},
        {"", "", MCIERR_FILE_NOT_FOUND},
        {Native(dir_.path()), "", MCIERR_UNSUPPORTED_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + c.suffix);
        EXPECT_EQ(ch_.SendString(OpenCmd(c.path, c.suffix)), c.result);
        if (c.result == 0) {
            EXPECT_NEAR(double(Length()), 500, 60);
            EXPECT_EQ(ch_.SendString("close voice1"), 0u);
        } else {
            EXPECT_EQ(ch_.SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
        }
    }
}

TEST_F(MediaChannelTest, HostileNamesOpenTheRightFile) {
    const std::string names[] = {
        "a b.wav",         "alias voice2 type AVIVideo.wav", "q\"uote\".wav", "back\\slash\\.wav",
        "line\nbreak.wav", "\xff\xfe latin\xe9.wav",         "\\\"",
    };
    int i = 0;
    for (const std::string& name : names) {
        ++i;
        const std::string path = Path(name.c_str());
        // A tone of a length that only this file has, made under a plain name.
        const std::string plain = Tone(("n" + std::to_string(i) + ".wav").c_str(), 0.1 * i);
        std::filesystem::rename(plain, path);
        SCOPED_TRACE(name);
        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        EXPECT_EQ(Length(), 100 * i);
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

TEST_F(MediaChannelTest, HostileFilesFailOrPlay) {
    std::mt19937 rng(7);
    QByteArray random(200000, '\0');
    for (char& c : random)
        c = char(rng());
    const QByteArray header = test::ReadBytes(QByteArray::fromStdString(Tone("h.wav", 0.1)));
    QByteArray absurd = header;
    absurd.replace(40, 4, QByteArray("\xf0\xff\xff\xff", 4)); // data size near 4 GiB
    QByteArray manyChannels = header;
    manyChannels.replace(22, 2, QByteArray("\xff\xff", 2));
    QByteArray hugeRate = header;
    hugeRate.replace(24, 4, QByteArray("\xff\xff\xff\x7f", 4));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty.wav", {}},
        {"header-only.wav", header.left(44)},
        {"truncated.wav", header.left(1000)},
        {"random.wav", random},
        {"random.mp3", random},
        {"text.wav", QByteArray("This is not a sound file.\n").repeated(100)},
        {"absurd-size.wav", absurd},
        {"many-channels.wav", manyChannels},
        {"huge-rate.wav", hugeRate},
        {"id3-only.mp3", QByteArray("ID3\x04\0\0\x7f\x7f\x7f\x7f", 10)},
    };
    for (const Case& c : cases) {
        const std::string path = Path(c.name);
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(path), c.bytes));
        for (const char* suffix : {"", " type MPEGVideo2"}) {
            SCOPED_TRACE(std::string(c.name) + suffix);
            const std::uint32_t r = ch_.SendString(OpenCmd(path, suffix));
            if (r != 0) {
                EXPECT_NE(MediaChannel::ErrorString(r), "");
                EXPECT_EQ(ch_.SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
                continue;
            }
            // Whatever opened plays to its end in bounded time.
            EXPECT_LE(Length(), 10000);
            ASSERT_EQ(ch_.SendString("play voice1"), 0u);
            EXPECT_TRUE(PlaysToEnd(15000ms));
            ASSERT_EQ(ch_.SendString("close voice1"), 0u);
        }
    }
    EXPECT_EQ(ch_.SendString(OpenCmd(Path("empty.wav"))), MCIERR_DAMAGED_FILE);
    EXPECT_EQ(ch_.SendString(OpenCmd(Path("text.wav"))), MCIERR_UNSUPPORTED_FILE);
}

// Exact length, also where only a scan of the whole file gives it.
TEST_F(MediaChannelTest, Mp3LengthIsExact) {
    const struct {
        const char* name;
        QStringList args;
    } kinds[] = {
        {"cbr.mp3", {"-b", "128"}}, {"vbr.mp3", {"-V", "2"}}, {"raw.mp3", {"-V", "2", "-t"}}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = Mp3(k.name, 3.0, k.args);
        // The truth: every frame the decoder gives.
        OpenedDecoder d = OpenDecoder(path, DeviceType::Plain);
        ASSERT_EQ(d.error, 0u);
        std::vector<std::int16_t> buf(4096 * 2);
        std::int64_t frames = 0;
        while (const std::size_t n = d.decoder->Read(buf.data(), 4096))
            frames += std::int64_t(n);
        const std::int64_t truth = frames * 1000 / 44100;
        if (!k.args.contains("-t")) {
            EXPECT_EQ(truth, 3000); // gapless information trims the encoder's padding
        }

        ASSERT_EQ(ch_.SendString(OpenCmd(path)), 0u);
        ASSERT_EQ(ch_.SendString("seek voice1 to 2700"), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(PlaysToEnd());
        EXPECT_EQ(Length(), truth);
        EXPECT_EQ(Position(), truth);
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

TEST_F(MediaChannelTest, ANewFileReplacesTheOldOneAtOnce) {
    const std::string mono = Native(MakeTone(dir_.path(), "mono.wav", 0.3, 440, 22050, 1));
    const std::string stereo = Tone("stereo.wav", 0.3, 880);
    for (const std::string& f : {mono, stereo, mono}) {
        SCOPED_TRACE(f);
        ch_.SendString("close voice1"); // as the window does before every open
        ASSERT_EQ(ch_.SendString(OpenCmd(f)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(PlaysToEnd());
        EXPECT_EQ(Position(), 300);
    }
}

// The playback streams of this process in the rig's server, by index.
std::vector<std::string> OurStreams() {
    QByteArray out;
    if (!test::Run(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")},
                   &out))
        return {};
    std::vector<std::string> found;
    std::string index;
    const std::string pid = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    for (const QByteArray& line : out.split('\n')) {
        const std::string l = line.trimmed().toStdString();
        if (l.starts_with("Sink Input #"))
            index = l.substr(12);
        else if (l == pid)
            found.push_back(index);
    }
    return found;
}

// One server stream serves every file of one format, and stop, seek, pause and a new file
// keep it: nothing has to find the stream again, and its volume stays where it was.
TEST_F(MediaChannelTest, OneStreamForManyFiles) {
    const std::string a = Tone("a.wav", 1.0);
    const std::string b = Tone("b.wav", 1.0, 660);
    ASSERT_EQ(ch_.SendString(OpenCmd(a)), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Position() > 100; }));
    const std::vector<std::string> first = OurStreams();
    ASSERT_EQ(first.size(), 1u);
    for (const char* c : {"pause voice1", "play voice1", "stop voice1", "seek voice1 to 500",
                          "play voice1", "close voice1"}) {
        ASSERT_EQ(ch_.SendString(c), 0u) << c;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(ch_.SendString(OpenCmd(b)), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Position() > 100; }));
    EXPECT_EQ(OurStreams(), first);
    EXPECT_TRUE(PlaysToEnd());
    EXPECT_EQ(OurStreams(), first);
}

// A channel made with the remembered stream volume plays its very first frames at that
// level: the stream is created with it, nothing sets it afterwards. The first 20 ms at a
// quarter of the server's volume (cubic: -36.1 dB) against the same at full volume. The
// index the channel reports is the stream's own.
// The stream carries the desktop entry's identity, and no media role: the server keeps its
// level for this program alone, and the desktop's sound settings show our name and icon.
TEST_F(MediaChannelTest, TheStreamIsKnownByTheDesktopEntry) {
    const std::string wav = Tone("a.wav", 3.0);
    ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    std::optional<QJsonObject> stream;
    ASSERT_TRUE(WaitFor([&] { return bool(stream = PlayingStreamOf(::getpid())); }, 5000ms));
    const QJsonObject properties = stream->value(QStringLiteral("properties")).toObject();
    EXPECT_EQ(properties.value(QStringLiteral("application.id")).toString(),
              QStringLiteral(SONIVANE_APP_ID));
    EXPECT_EQ(properties.value(QStringLiteral("application.name")).toString(),
              QStringLiteral("Sonivane"));
    EXPECT_EQ(properties.value(QStringLiteral("application.icon_name")).toString(),
              QStringLiteral(SONIVANE_APP_ID));
    EXPECT_FALSE(properties.contains(QStringLiteral("media.role")))
        << properties.value(QStringLiteral("media.role")).toString().toStdString();
}

// While a file plays, our stream lets the server run at periods as long as a plain
// player's does (paplay of the same file, with its defaults), so that it wakes no more
// often for us. Nothing else plays or records meanwhile: the shortest request wins.
TEST(MediaChannelLatency, TheServerRunsNoFasterForOurStreamThanForPaplays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString wav = MakeTone(dir.path(), QStringLiteral("a.wav"), 5.0);
    double ours = -1;
    {
        MediaChannel ch;
        ASSERT_EQ(ch.SendString(OpenCmd(Native(wav))), 0u);
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return (ours = ServerLatencyFor(::getpid())) > 0; }, 5000ms));
    }
    ASSERT_TRUE(WaitFor([] { return !PlayingStreamOf(::getpid()); }, 5000ms));
    QProcess paplay;
    paplay.start(QStringLiteral("paplay"), {wav});
    ASSERT_TRUE(paplay.waitForStarted(5000));
    double theirs = -1;
    EXPECT_TRUE(
        WaitFor([&] { return (theirs = ServerLatencyFor(paplay.processId())) > 0; }, 5000ms));
    paplay.kill();
    paplay.waitForFinished(5000);
    ASSERT_GT(ours, 0);
    ASSERT_GT(theirs, 0);
    EXPECT_GE(ours, theirs) << "ours " << ours * 1000 << " ms, paplay's " << theirs * 1000 << " ms";
}

TEST(MediaChannelVolume, TheFirstFramesSoundAtTheStreamVolume) {
    QTemporaryDir dir;
    const std::string wav = Native(MakeTone(dir.path(), "a.wav", 0.5));
    double level[2] = {};
    const std::uint32_t volumes[2] = {65536, 16384};
    for (int i = 0; i < 2; ++i) {
        MediaChannel ch(volumes[i]);
        test::Recorder rec;
        ASSERT_TRUE(rec.Start());
        ASSERT_EQ(ch.SendString(OpenCmd(wav)), 0u);
        ASSERT_TRUE(ch.StreamIndex().has_value());
        EXPECT_EQ(OurStreams(), std::vector<std::string>{std::to_string(*ch.StreamIndex())});
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        std::string answer;
        ASSERT_TRUE(WaitFor([&] {
            return ch.SendString("status voice1 position", &answer, 100) == 0 && answer == "500";
        }));
        level[i] = test::FirstLevelDb(rec.Stop());
    }
    EXPECT_NEAR(level[1] - level[0], -36.1, 1.0) << level[0] << " dB, then " << level[1];
}

// Stop, pause, and a seek followed by play drop what the server still held of the old
// place: after the command no old sound is recorded beyond about one tick of the sink.
// The file is 1 s of tone and then silence, and the seek goes into the silence, so every
// loud sample recorded after the command is old sound.
TEST_F(MediaChannelTest, StopAndSeekDropWhatTheServerHeld) {
    const std::string wav = Path("tone-then-silence.wav");
    ASSERT_TRUE(test::Run(QStringLiteral("sox"),
                          {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                           QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                           QStringLiteral("16"), QString::fromStdString(wav),
                           QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                           QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5"),
                           QStringLiteral("pad"), QStringLiteral("0"), QStringLiteral("2")}));
    const std::vector<std::vector<const char*>> cases = {
        {"stop voice1"}, {"pause voice1"}, {"seek voice1 to 1500", "play voice1"}};
    for (const auto& commands : cases) {
        SCOPED_TRACE(commands.front());
        test::Recorder rec;
        ASSERT_TRUE(rec.Start());
        ch_.SendString("close voice1");
        ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        ASSERT_TRUE(WaitFor([&] { return Position() > 400; }));
        const std::int64_t heard = Position();
        for (const char* c : commands)
            ASSERT_EQ(ch_.SendString(c), 0u);
        std::this_thread::sleep_for(500ms);
        const auto facts = test::AnalyseTone(rec.Stop());
        ASSERT_GT(facts.loudSeconds, 0.3);
        // The server's buffer holds 210 ms; one tick of the sink is 10 ms.
        EXPECT_LT(facts.loudSeconds * 1000 - double(heard), 60) << "heard " << heard << " ms";
    }
}

// Float samples play at their true level: the same tone as 16-bit integers and as 32-bit
// and 64-bit floats, little- and big-endian, is recorded at the server at one level.
TEST_F(MediaChannelTest, FloatFilesPlayAtTheirTrueLevel) {
    struct Case {
        const char* name;
        QStringList format; // sox output options
    };
    const Case cases[] = {
        {"int16.wav", {"-b", "16", "-e", "signed-integer"}},
        {"float32.wav", {"-b", "32", "-e", "floating-point"}},
        {"float64.wav", {"-b", "64", "-e", "floating-point"}},
        {"float32.au", {"-b", "32", "-e", "floating-point"}},
    };
    double reference = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.path() + u'/' + QLatin1String(c.name);
        QStringList args{"-n", "-r", "44100", "-c", "2"};
        args << c.format << path << "synth"
             << "0.6"
             << "sine"
             << "1000"
             << "vol"
             << "0.5";
        ASSERT_TRUE(test::Run("sox", args));
        test::Recorder rec;
        ASSERT_TRUE(rec.Start());
        ASSERT_EQ(ch_.SendString(OpenCmd(Native(path))), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(PlaysToEnd());
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
        const std::vector<int16_t> recorded = rec.Stop();
        const double level = LevelDb(recorded);
        EXPECT_NEAR(test::AnalyseTone(recorded).frequency, 1000, 10);
        if (c.format.contains("signed-integer")) {
            EXPECT_NEAR(level, -9.0, 1.0); // a sine at half of full scale
            reference = level;
        } else {
            EXPECT_NEAR(level, reference, 1.0);
        }
    }
}

// Samples that have no level (NaN, infinity) give the channel's error, never silence.
TEST_F(MediaChannelTest, SamplesThatCannotBeConvertedGiveAnError) {
    const QString path = dir_.path() + QStringLiteral("/f.wav");
    ASSERT_TRUE(test::Run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "32", "-e",
                                  "floating-point", path, "synth", "0.2", "sine", "1000"}));
    const QByteArray good = test::ReadBytes(QFile::encodeName(path));
    const qsizetype data = good.indexOf("data") + 8;
    ASSERT_GT(data, 8);
    const struct {
        const char* name;
        QByteArray sample; // little-endian float
    } cases[] = {
        {"nan.wav", QByteArray("\x00\x00\xc0\x7f", 4)},
        {"inf.wav", QByteArray("\x00\x00\x80\x7f", 4)},
        {"-inf.wav", QByteArray("\x00\x00\x80\xff", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = good;
        for (qsizetype i = data; i + 4 <= bytes.size(); i += 4)
            bytes.replace(i, 4, c.sample);
        const std::string file = Path(c.name);
        ASSERT_TRUE(test::WriteBytes(QByteArray::fromStdString(file), bytes));
        const std::uint32_t r = ch_.SendString(OpenCmd(file));
        EXPECT_NE(r, 0u);
        EXPECT_EQ(ch_.SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
        ch_.SendString("close voice1");
    }
}

// A long MP3 on a slow file system (0.3 ms per read, 1 MB/s): its length scan takes
// seconds.
// Pause and seek before the scan is done, then close: every command answers at once, a
// close cancels the scan, and a seek without the scan's index lands where it should.
// The commands take a few milliseconds; the bound here only tells "at once" from
// "waits for the scan" (see bench/MediaBench.cpp for the figure).
// On a slow file system the open that measures a file's start stops at its budget with
// what the first decoder has, and leaves the second decoder's read to end by itself: the
// chooser gets the file's own first frames, and the opens after it work as before.
TEST_F(MediaChannelTest, AStartMeasuredOnASlowFileSystemStopsAtItsBudget) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FUSE here";
    Tone("ten.wav", 10.0);
    const OpenedDecoder local = OpenDecoder(Path("ten.wav"), DeviceType::Plain);
    ASSERT_TRUE(local.decoder);
    std::vector<float> file(44100 * 2 * 3);
    file.resize(local.decoder->ReadPlayable(file.data(), 44100 * 3) * 2);
    QTemporaryDir mountDir;
    ASSERT_TRUE(mountDir.isValid());
    SlowMount slow(dir_.path(), mountDir.path(), 40000, 0); // 40 ms a read
    ASSERT_TRUE(slow.Mounted());
    const std::string wav = Native(mountDir.path()) + "/ten.wav";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<float> handed;
        bool whole = true;
        ch_.SetNextFileGainFromStart(3.0, 15ms, [&](const MediaChannel::DecodedStart& s) {
            handed.assign(s.samples, s.samples + s.frames * std::size_t(s.channels));
            whole = s.wholeFile;
            return std::optional<double>(-6.0);
        });
        ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
        EXPECT_GE(handed.size(), std::size_t(2048 * 2));
        EXPECT_LT(handed.size(), file.size());
        EXPECT_TRUE(std::equal(handed.begin(), handed.end(), file.begin()));
        EXPECT_FALSE(whole);
        EXPECT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_EQ(ch_.SendString("close voice1"), 0u);
    }
}

TEST_F(MediaChannelTest, CommandsAnswerAtOnceOnASlowFileSystem) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FUSE here";
    Mp3("long.mp3", 180.0, {"-b", "128"});
    QTemporaryDir mountDir;
    ASSERT_TRUE(mountDir.isValid());
    SlowMount slow(dir_.path(), mountDir.path(), 300, 1000000);
    ASSERT_TRUE(slow.Mounted());
    const std::string mp3 = Native(mountDir.path()) + "/long.mp3";

    std::string answer;
    const auto timed = [&](const std::string& command) { return SendAtOnce(command, answer); };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "pause and seek while the scan runs" : "seek at once");
        ASSERT_EQ(timed(OpenCmd(mp3)), 0u);
        if (round == 0) {
            ASSERT_EQ(timed("play voice1"), 0u);
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(timed("pause voice1"), 0u);
            EXPECT_EQ(timed("status voice1 position"), 0u);
            EXPECT_EQ(timed("seek voice1 to 90000"), 0u);
            EXPECT_EQ(timed("status voice1 position"), 0u);
            EXPECT_EQ(answer, "90000");
            EXPECT_EQ(timed("play voice1"), 0u);
            EXPECT_EQ(timed("status voice1 length"), 0u);
            EXPECT_EQ(timed("seek voice1 to 120000"), 0u);
            std::this_thread::sleep_for(300ms); // the playback thread is seeking now
            EXPECT_EQ(timed("close voice1"), 0u);
            // The scan and the seek under way let go of the file soon after the close.
            EXPECT_TRUE(WaitFor([&] { return !HoldsFileUnder(mp3); }, 2000ms));
        } else {
            EXPECT_EQ(timed("seek voice1 to 30000"), 0u);
            EXPECT_EQ(timed("play voice1"), 0u);
            std::int64_t position = 0;
            EXPECT_TRUE(WaitFor(
                [&] {
                    position = timed("status voice1 position") == 0 ? std::stoll(answer) : -1;
                    return position > 30200;
                },
                30000ms));
            EXPECT_LT(position, 32000);
            EXPECT_EQ(timed("close voice1"), 0u);
        }
    }
}

// A long Ogg stream whose end libsndfile cannot find (bytes after its last page) has its
// length found by a decode of the whole file in the background. On a slow file system that
// takes long: no command waits for it, and a close stops it.
TEST_F(MediaChannelTest, LengthScanOfAnOggFileIsNeverWaitedFor) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FUSE here";
    const QString ogg = test::MakeEncoded(dir_.path(), QStringLiteral("long.ogg"), 180.0);
    QByteArray bytes = test::ReadBytes(QFile::encodeName(ogg));
    ASSERT_GT(bytes.size(), 100000);
    bytes += QByteArray(1000, '\0');
    ASSERT_TRUE(test::WriteBytes(QFile::encodeName(ogg), bytes));
    QTemporaryDir mountDir;
    ASSERT_TRUE(mountDir.isValid());
    SlowMount slow(dir_.path(), mountDir.path(), 300, 1000000);
    ASSERT_TRUE(slow.Mounted());
    const std::string path = Native(mountDir.path()) + "/long.ogg";

    std::string answer;
    const auto timed = [&](const std::string& command) { return SendAtOnce(command, answer); };
    ASSERT_EQ(timed(OpenCmd(path)), 0u);
    ASSERT_EQ(timed("play voice1"), 0u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(timed("status voice1 length"), 0u);
    EXPECT_GT(std::stoll(answer), 1000); // an estimate until the scan is done
    EXPECT_EQ(timed("pause voice1"), 0u);
    EXPECT_EQ(timed("seek voice1 to 5000"), 0u);
    EXPECT_EQ(timed("play voice1"), 0u);
    EXPECT_TRUE(
        WaitFor([&] { return timed("status voice1 position") == 0 && std::stoll(answer) > 5100; }));
    EXPECT_EQ(timed("close voice1"), 0u);
    // The scan lets go of the file soon after the close.
    EXPECT_TRUE(WaitFor([&] { return !HoldsFileUnder(path); }, 2000ms));
}

// Such a file's length is an estimate from the open on. libsndfile reads Ogg pages ahead
// at the open, so the blocks decoded there may take no further bytes: the estimate is
// then taken from the file's start, not given as the few blocks decoded (0.37 s). On a
// slow file system the scan takes seconds to better it.
TEST_F(MediaChannelTest, OggLengthIsEstimatedFromTheOpenOn) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FUSE here";
    const QString ogg = test::MakeEncoded(dir_.path(), QStringLiteral("long.ogg"), 180.0);
    QByteArray bytes = test::ReadBytes(QFile::encodeName(ogg));
    bytes += QByteArray(1000, '\0');
    ASSERT_TRUE(test::WriteBytes(QFile::encodeName(ogg), bytes));
    QTemporaryDir mountDir;
    ASSERT_TRUE(mountDir.isValid());
    SlowMount slow(dir_.path(), mountDir.path(), 300, 1000000);
    ASSERT_TRUE(slow.Mounted());
    OpenedDecoder d = OpenDecoder(Native(mountDir.path()) + "/long.ogg", DeviceType::Plain);
    ASSERT_EQ(d.error, 0u);
    const double seconds = double(d.decoder->LengthFrames()) / 44100;
    EXPECT_FALSE(d.decoder->LengthExact());
    // A tone compresses well, so the headers weigh: within a factor of 4 of 180 s.
    EXPECT_GT(seconds, 45);
    EXPECT_LT(seconds, 720);
    d.decoder->Cancel();
}

// No sound server reachable: a clear error, no hang, nothing left open.
TEST(MediaChannelNoServer, OpenReportsTheMissingDevice) {
    const PulseServerFor nowhere("unix:/nonexistent/sonivane/native");
    QTemporaryDir dir;
    const std::string wav = Native(MakeTone(dir.path(), "a.wav", 0.2));
    {
        MediaChannel ch;
        const std::uint32_t r = ch.SendString(OpenCmd(wav));
        EXPECT_EQ(r, MCIERR_DEVICE_UNAVAILABLE);
        EXPECT_NE(MediaChannel::ErrorString(r).find("sound"), std::string::npos);
        EXPECT_EQ(ch.SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
        EXPECT_EQ(ch.SendString(OpenCmd(wav)), MCIERR_DEVICE_UNAVAILABLE);
    }
}

// Where no sound server answers, the channel plays on ALSA's default device: here ALSA's
// file plugin over its null device, from a configuration of the test's own, in a child
// process so that ALSA's configuration of this process stays as it was.
constexpr char kAlsaFileVariable[] = "SONIVANE_ALSA_FILE";

TEST(MediaChannelAlsa, PlaysWhereNoServerAnswers) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    QTemporaryDir dir;
    const QString raw = dir.path() + "/played.raw";
    const QString conf = dir.path() + "/asound.conf";
    ASSERT_TRUE(
        test::WriteBytes(QFile::encodeName(conf),
                         "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                             QFile::encodeName(raw) + "\"\n  format \"raw\"\n}\n"));
    int exitCode = -1;
    const QByteArray errors =
        test::RunTestInChild(QStringLiteral("MediaChannelAlsaChild.Plays"), kChildVariable,
                             {QStringLiteral("PULSE_SERVER=unix:") + dir.path() + "/missing",
                              QStringLiteral("ALSA_CONFIG_PATH=") + conf,
                              QString::fromLatin1(kAlsaFileVariable) + "=" + dir.path()},
                             &exitCode);
    EXPECT_EQ(exitCode, 0) << errors.constData();
    const QByteArray bytes = test::ReadBytes(QFile::encodeName(raw));
    // 0.5 s of 44.1 kHz stereo in floats, as decoded: 176,400 bytes.
    EXPECT_EQ(bytes.size(), 176400);
    std::vector<int16_t> left;
    for (qsizetype i = 0; i + 7 < bytes.size(); i += 8) {
        float v = 0;
        std::memcpy(&v, bytes.constData() + i, sizeof v);
        left.push_back(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    }
    const auto facts = test::AnalyseTone(left);
    EXPECT_NEAR(facts.loudSeconds, 0.5, 0.01);
    EXPECT_NEAR(facts.frequency, 660, 5);
}

TEST(MediaChannelAlsaChild, Plays) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child of MediaChannelAlsa";
    const QString dir = qEnvironmentVariable(kAlsaFileVariable);
    const std::string wav = Native(MakeTone(dir, "a.wav", 0.5, 660));
    MediaChannel ch;
    ASSERT_EQ(ch.SendString(OpenCmd(wav)), 0u);
    ASSERT_EQ(ch.SendString("play voice1"), 0u);
    std::string answer;
    EXPECT_TRUE(WaitFor([&] {
        return ch.SendString("status voice1 position", &answer, 100) == 0 && answer == "500";
    }));
    EXPECT_EQ(ch.SendString("close voice1"), 0u);
}

// The sound server goes away while a file plays: every command still answers at once,
// nothing spins, and the channel plays again once a server is back.
TEST(MediaChannelServerGone, NoHangNoSpinAndRecovery) {
    QTemporaryDir dir;
    test::PrivateServer server;
    ASSERT_TRUE(server.Started());
    const PulseServerFor private_(server.Address().toStdString());
    const std::string wav = Native(MakeTone(dir.path(), "a.wav", 4.0));
    {
        MediaChannel ch;
        ASSERT_EQ(ch.SendString(OpenCmd(wav)), 0u);
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        std::string answer;
        ASSERT_TRUE(WaitFor([&] {
            return ch.SendString("status voice1 position", &answer, 100) == 0 &&
                   std::stoll(answer) > 200;
        }));

        ASSERT_TRUE(server.Kill());
        std::this_thread::sleep_for(300ms);
        const auto cpu = [] {
            rusage u{};
            ::getrusage(RUSAGE_SELF, &u);
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                   double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        };
        const double before = cpu();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i) {
            ch.SendString("status voice1 position", &answer, 100);
            ch.SendString("status voice1 length", &answer, 100);
            std::this_thread::sleep_for(50ms);
        }
        ch.SendString("pause voice1");
        ch.SendString("play voice1");
        ch.SendString("seek voice1 to 1000");
        // A hang guard, not a timing test: twenty rounds of status queries and 50 ms sleeps.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        EXPECT_LT(cpu() - before, 0.5) << "the channel spins without its server";
        EXPECT_EQ(ch.SendString("close voice1"), 0u);
        EXPECT_NE(ch.SendString(OpenCmd(wav)), 0u); // no server: a clear error
        ch.SendString("close voice1");

        // The server is back: the next open plays again.
        ASSERT_TRUE(server.Restart());
        ASSERT_EQ(ch.SendString(OpenCmd(wav)), 0u);
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] {
            return ch.SendString("status voice1 position", &answer, 100) == 0 &&
                   std::stoll(answer) > 200;
        }));
        ch.SendString("close voice1");
    }
}

// The server is killed while a file plays and started again: the next play goes on from
// where the sound stopped, on a new connection, without opening the file again.
TEST(MediaChannelServerGone, PlayAfterTheServerIsBackGoesOn) {
    QTemporaryDir dir;
    test::PrivateServer server;
    ASSERT_TRUE(server.Started());
    const PulseServerFor private_(server.Address().toStdString());
    const std::string wav = Native(MakeTone(dir.path(), "a.wav", 4.0));
    {
        MediaChannel ch;
        std::string answer;
        const auto position = [&] {
            return ch.SendString("status voice1 position", &answer, 100) == 0 ? std::stoll(answer)
                                                                              : -1;
        };
        ASSERT_EQ(ch.SendString(OpenCmd(wav)), 0u);
        const auto before = ch.StreamIndex();
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        ASSERT_TRUE(WaitFor([&] { return position() > 300; }));
        ASSERT_TRUE(server.Kill());
        std::this_thread::sleep_for(300ms);
        const std::int64_t held = position();
        EXPECT_GT(held, 250);
        EXPECT_FALSE(ch.StreamIndex().has_value());
        ASSERT_TRUE(server.Restart());
        ASSERT_EQ(ch.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return position() > held + 300; }));
        EXPECT_TRUE(ch.StreamIndex().has_value());
        EXPECT_TRUE(before.has_value());
        ch.SendString("close voice1");
    }
}

// A sound server that accepts connections but never answers (stopped with SIGSTOP):
// libpulse waits 30 s for it. In a child process, since the playback thread stays stuck
// there after the channel is gone: a click gets a clear error within 3 s, the next one at
// once, closing the channel ends within 2 s, and the process ends cleanly (no leak).
TEST(MediaChannelServerStopped, ClickFailsSoonAndCloseEnds) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    QTemporaryDir dir;
    const QString rig = dir.path() + QStringLiteral("/rig");
    const QString stop = QStringLiteral(SONIVANE_RIG_SCRIPTS "/pulse-stop.sh");
    ASSERT_TRUE(test::Run(QStringLiteral(SONIVANE_RIG_SCRIPTS "/pulse-start.sh"), {rig}));
    bool ok = false;
    const pid_t server =
        pid_t(test::ReadBytes(QFile::encodeName(rig + "/runtime/pulse/pid")).trimmed().toInt(&ok));
    ASSERT_TRUE(ok && server > 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    int exitCode = -1;
    const QByteArray errors = test::RunTestInChild(
        QStringLiteral("MediaChannelServerStoppedChild.ClickAndClose"), kChildVariable,
        {QStringLiteral("PULSE_SERVER=unix:") + rig + "/native"}, &exitCode);
    const auto took = std::chrono::steady_clock::now() - t0;
    ::kill(server, SIGCONT);
    test::Run(stop, {rig});
    EXPECT_EQ(exitCode, 0) << errors.constData();
    // A hang guard for the child's whole life, start and exit included.
    EXPECT_LT(took, 20s);
}

TEST(MediaChannelServerStoppedChild, ClickAndClose) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child of MediaChannelServerStopped";
    QTemporaryDir dir;
    const std::string wav = Native(MakeTone(dir.path(), "a.wav", 0.5));
    using Clock = std::chrono::steady_clock;
    auto ch = std::make_unique<MediaChannel>();
    auto t0 = Clock::now();
    const std::uint32_t r = ch->SendString(OpenCmd(wav));
    EXPECT_LT(Clock::now() - t0, 3s);
    EXPECT_EQ(r, MCIERR_DEVICE_UNAVAILABLE);
    EXPECT_EQ(ch->SendString("play voice1"), MCIERR_ALIAS_NOT_OPEN);
    t0 = Clock::now();
    EXPECT_EQ(ch->SendString(OpenCmd(wav)), MCIERR_DEVICE_UNAVAILABLE);
    EXPECT_LT(Clock::now() - t0, 500ms);
    t0 = Clock::now();
    ch.reset();
    EXPECT_LT(Clock::now() - t0, 2s);
}

} // namespace
} // namespace sonivane
