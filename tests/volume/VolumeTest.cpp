// The mixer component through the rig's real sound server: the ALSA mixer on
// "default" (the server's mixer: "Master" and "Capture" only) and this process's own
// playback stream as the wave line.
#include "platform/mixer/AlsaMixer.h"
#include "support/PrivateServer.h"
#include "support/TestFiles.h"
#include "volume/clsVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <alsa/asoundlib.h>
#include <atomic>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonivane {
namespace {

using namespace std::chrono_literals;

constexpr int kFull = 65536;
const char* const kChildVariable = "SONIVANE_VOLUME_CHILD";

// Counts the key presses that the component posts.
class KeyPressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress)
            ++presses;
        return QObject::event(e);
    }
};

QJsonArray PactlList(const QString& what) {
    QByteArray out;
    if (!test::Run(QStringLiteral("pactl"),
                   {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), what},
                   &out))
        return {};
    return QJsonDocument::fromJson(out).array();
}

int FirstChannel(const QJsonObject& object) {
    const QJsonObject volume = object.value(QStringLiteral("volume")).toObject();
    return volume.isEmpty() ? -1
                            : volume.begin()->toObject().value(QStringLiteral("value")).toInt();
}

// The sink volume, as the server has it.
int ServerMasterVolume() {
    const QJsonArray sinks = PactlList(QStringLiteral("sinks"));
    return sinks.isEmpty() ? -1 : FirstChannel(sinks.first().toObject());
}

// Whether every channel of the sink has that volume: the mixer writes one channel after
// the other.
bool ServerMasterVolumeIs(int value) {
    const QJsonArray sinks = PactlList(QStringLiteral("sinks"));
    if (sinks.isEmpty())
        return false;
    const QJsonObject volume = sinks.first().toObject().value(QStringLiteral("volume")).toObject();
    return !volume.isEmpty() && std::all_of(volume.begin(), volume.end(), [&](const QJsonValue& c) {
        return c.toObject().value(QStringLiteral("value")).toInt() == value;
    });
}

struct SinkInput {
    int index = -1;
    int volume = -1;
};

// The stream of this process in the server, if one is playing.
std::optional<SinkInput> OurSinkInput() {
    const QString pid = QString::number(::getpid());
    for (const QJsonValue& value : PactlList(QStringLiteral("sink-inputs"))) {
        const QJsonObject input = value.toObject();
        const QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
        if (properties.value(QStringLiteral("application.process.id")).toString() == pid)
            return SinkInput{input.value(QStringLiteral("index")).toInt(), FirstChannel(input)};
    }
    return std::nullopt;
}

// Whether the stream volume's own connection (this process's "Sonivane" client) stands.
bool OurConnectionStands() {
    const QString pid = QString::number(::getpid());
    for (const QJsonValue& value : PactlList(QStringLiteral("clients"))) {
        const QJsonObject p = value.toObject().value(QStringLiteral("properties")).toObject();
        if (p.value(QStringLiteral("application.process.id")).toString() == pid &&
            p.value(QStringLiteral("application.name")).toString() == QStringLiteral("Sonivane"))
            return true;
    }
    return false;
}

bool Pactl(const QStringList& args) {
    return test::Run(QStringLiteral("pactl"), args);
}

double CpuSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return -1;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU time this process spends while its event loop runs for a while with nothing to do.
double CpuWhileIdle(int ms) {
    const double before = CpuSeconds();
    QTest::qWait(ms);
    return CpuSeconds() - before;
}

// Silence played through ALSA "default" by this process, as the media channel plays
// a file: while it runs, the server has a stream of ours.
class SilencePlayer {
public:
    SilencePlayer() {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return;
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, 44100,
                               1, 100000) < 0) {
            snd_pcm_close(pcm);
            return;
        }
        pcm_ = pcm;
        thread_ = std::thread([this] { Play(); });
    }
    ~SilencePlayer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (pcm_)
            snd_pcm_close(pcm_);
    }
    SilencePlayer(const SilencePlayer&) = delete;
    SilencePlayer& operator=(const SilencePlayer&) = delete;

    bool IsOpen() const { return pcm_ != nullptr; }

private:
    void Play() {
        const std::vector<int16_t> silence(2 * 1024, 0);
        while (!stop_) {
            const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, silence.data(), 1024);
            if (written < 0 && snd_pcm_recover(pcm_, int(written), 1) < 0)
                return;
        }
    }

    snd_pcm_t* pcm_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Init waits only a moment for the mixer; on a busy machine it may open later.
bool MixerOpens(const clsVolume& volume) {
    return QTest::qWaitFor(
        [&] { return volume.MaxWaveVolume() == kFull && volume.MaxWavInVolume() == kFull; }, 5000);
}

// Keeps the shared server's master volume as it was.
class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kChildVariable))
            GTEST_SKIP() << "runs in the parent only";
        savedMaster_ = ServerMasterVolume();
        ASSERT_GE(savedMaster_, 0) << "the rig's sound server does not answer";
    }
    void TearDown() override {
        if (savedMaster_ >= 0)
            Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                   QString::number(savedMaster_)});
    }

private:
    int savedMaster_ = -1;
};

TEST_F(VolumeTest, MasterBoundsClampingAndMissingLines) {
    clsVolume volume;
    volume.Init(nullptr);
    ASSERT_EQ(volume.MinWaveVolume(), 0);
    ASSERT_TRUE(MixerOpens(volume));

    struct Case {
        int written;
        int expected;
    };
    for (const Case& c :
         {Case{70000, kFull}, Case{-5, 0}, Case{30000, 30000}, Case{kFull, kFull}, Case{1, 1}}) {
        SCOPED_TRACE(c.written);
        volume.setWaveVolume(c.written);
        EXPECT_EQ(volume.WaveVolume(), c.expected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ServerMasterVolume() == c.expected; }, 3000))
            << "server has " << ServerMasterVolume();
    }

    // The server's mixer has no microphone, compact disc, line or auxiliary volume.
    EXPECT_EQ(volume.MinMicVolume(), 0);
    EXPECT_EQ(volume.MaxMicVolume(), 0);
    EXPECT_EQ(volume.MaxCDVolume(), 0);
    EXPECT_EQ(volume.MaxLineInVolume(), 0);
    volume.setMicroVolume(5000);
    volume.setCD_Volume(5000);
    volume.setLineInVolume(5000);
    EXPECT_EQ(volume.MicroVolume(), 0);
    EXPECT_EQ(volume.CD_Volume(), 0);
    EXPECT_EQ(volume.LineInVolume(), 0);
    EXPECT_EQ(volume.WaveVolume(), 1) << "a write to a missing line touched the master";

    // No "PCM" here: the wave line is our own stream.
    EXPECT_EQ(volume.MinWavInVolume(), 0);
    EXPECT_EQ(volume.MaxWavInVolume(), kFull);
}

// Read and Write beneath the window's numbers: the lines there are give and take values,
// and a line that gives nothing says why.
TEST_F(VolumeTest, ReadAndWriteSayWhyALineGivesNothing) {
    clsVolume volume;
    const Result<VolumeError, int> early = volume.Read(VolumeLine::Wave);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.kind(), VolumeError::MixerClosed);
    EXPECT_TRUE(early.message().contains(QStringLiteral("Init has not run")))
        << early.message().toStdString();
    volume.Init(nullptr);
    ASSERT_TRUE(MixerOpens(volume));

    // The server's mixer has none of these.
    const struct Case {
        VolumeLine line;
        const char* named;
    } missing[] = {
        {VolumeLine::Mic, "\"Mic\""},
        {VolumeLine::CD, "\"CD\""},
        {VolumeLine::LineIn, "\"Line\" nor \"Aux\""},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(c.named);
        const Result<VolumeError, int> read = volume.Read(c.line);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.kind(), VolumeError::NoSuchLine);
        EXPECT_EQ(read.message(), QStringLiteral("mixer \"default\" has no playback volume ") +
                                      QLatin1String(c.named));
        const Result<VolumeError> written = volume.Write(c.line, 5000);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.kind(), VolumeError::NoSuchLine);
        EXPECT_EQ(written.message(), read.message());
    }

    for (const VolumeLine line : {VolumeLine::Wave, VolumeLine::WaveIn}) {
        SCOPED_TRACE(int(line));
        EXPECT_TRUE(volume.Write(line, 33333).ok());
        const Result<VolumeError, int> read = volume.Read(line);
        ASSERT_TRUE(read.ok()) << read.message().toStdString();
        EXPECT_EQ(read.value(), 33333);
        // Written within the bounds, as the window's numbers are.
        EXPECT_TRUE(volume.Write(line, kFull + 1).ok());
        EXPECT_EQ(volume.Read(line).value(), kFull);
    }
    EXPECT_EQ(volume.WaveVolume(), kFull);
    EXPECT_TRUE(QTest::qWaitFor([] { return ServerMasterVolumeIs(kFull); }, 3000));
}

TEST_F(VolumeTest, ReadsFollowOtherProgramsWithoutNotifications) {
    clsVolume volume;
    volume.Init(nullptr);
    ASSERT_TRUE(MixerOpens(volume));
    volume.setWaveVolume(50000);
    // Our write is made by the mixer's thread; the other program's comes after it.
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerMasterVolumeIs(50000); }, 3000));
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                       QStringLiteral("12345")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return volume.WaveVolume() == 12345; }, 3000))
        << "reads " << volume.WaveVolume();
}

TEST_F(VolumeTest, ExternalMasterChangePostsKeyPress) {
    KeyPressCounter target;
    clsVolume volume;
    volume.Init(&target);
    ASSERT_TRUE(MixerOpens(volume));

    // The wake right after loading carries no change and posts nothing.
    QTest::qWait(300);
    EXPECT_EQ(target.presses, 0);

    for (const int value : {20000, 40000}) {
        const int before = target.presses;
        ASSERT_TRUE(Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                           QString::number(value)}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, 3000));
        EXPECT_EQ(volume.WaveVolume(), value);
    }
}

// The mixer the program starts opening before its window exists: taken over once open
// (its first opening seen without an event), its lines read, and changes by another
// program still reach the window.
TEST_F(VolumeTest, AMixerOpenedEarlyIsTakenOverWithItsLinesAndNotifications) {
    std::unique_ptr<AlsaMixer> early = clsVolume::StartMixer();
    ASSERT_TRUE(early->WaitForFirstAttempt(5s));
    KeyPressCounter target;
    int linesFound = 0;
    clsVolume volume;
    volume.Start(
        &target, [&] { ++linesFound; }, std::move(early));
    volume.WaitForLines();
    ASSERT_TRUE(MixerOpens(volume));
    EXPECT_EQ(linesFound, 0); // found by the wait, not later
    const int before = target.presses;
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                       QStringLiteral("23456")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, 3000));
    EXPECT_EQ(volume.WaveVolume(), 23456);
}

TEST_F(VolumeTest, ReleaseStopsNotifications) {
    KeyPressCounter target;
    {
        clsVolume volume;
        volume.Init(&target);
        ASSERT_TRUE(MixerOpens(volume));
    }
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                       QStringLiteral("22222")}));
    QTest::qWait(300);
    EXPECT_EQ(target.presses, 0);
}

TEST_F(VolumeTest, WaveLineIsOurOwnStreamAndKeepsItsValueBetweenStreams) {
    KeyPressCounter target;
    clsVolume volume;
    volume.Init(&target);
    ASSERT_TRUE(MixerOpens(volume));
    ASSERT_FALSE(OurSinkInput()) << "a stream of this process is left from elsewhere";

    // No stream yet: the value is kept, and given to the stream when it appears.
    volume.setWaveInVolume(30000);
    EXPECT_EQ(volume.WaveInVolume(), 30000);
    {
        SilencePlayer player;
        ASSERT_TRUE(player.IsOpen());
        std::optional<SinkInput> input;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (input = OurSinkInput()) && input->volume == 30000; }, 5000))
            << "stream volume " << (input ? input->volume : -1);
        ASSERT_TRUE(input);

        // Our writes reach the stream.
        volume.setWaveInVolume(50000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == 50000; }, 3000));
        EXPECT_EQ(volume.WaveInVolume(), 50000);
        volume.setWaveInVolume(70000);
        EXPECT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == kFull; }, 3000));
        EXPECT_EQ(volume.WaveInVolume(), kFull);

        // Another program's change arrives as a notification and is read back.
        QTest::qWait(200);
        const int before = target.presses;
        ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(input->index),
                           QStringLiteral("20000")}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, 3000));
        EXPECT_EQ(volume.WaveInVolume(), 20000);
    }

    // The stream has gone with the "file"; what the user chose stays.
    EXPECT_TRUE(QTest::qWaitFor([] { return !OurSinkInput(); }, 3000));
    EXPECT_EQ(volume.WaveInVolume(), 20000);
    volume.setWaveInVolume(-5);
    EXPECT_EQ(volume.WaveInVolume(), 0);
    volume.setWaveInVolume(40000);
    {
        SilencePlayer player;
        ASSERT_TRUE(player.IsOpen());
        std::optional<SinkInput> input;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (input = OurSinkInput()) && input->volume == 40000; }, 5000))
            << "stream volume " << (input ? input->volume : -1);
        QTest::qWait(200);
        EXPECT_EQ(volume.WaveInVolume(), 40000);
    }
}

// Runs one VolumeChild test in a fresh process with the given environment and returns what it
// printed on stderr.
QByteArray RunChild(const char* test, const QStringList& environment, int* exitCode) {
    return test::RunTestInChild(QStringLiteral("VolumeChild.") + QLatin1String(test),
                                kChildVariable, environment, exitCode);
}

// What a child printed on stderr: exactly one line starting with each of `expected`
// (the order between the mixer and our stream's volume is theirs), nothing else.
void ExpectLogged(const QByteArray& errors, const QList<QByteArray>& expected) {
    QList<QByteArray> lines = errors.split('\n');
    lines.removeAll(QByteArray());
    EXPECT_EQ(lines.size(), expected.size()) << errors.constData();
    for (const QByteArray& start : expected)
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const QByteArray& line) { return line.startsWith(start); }),
                  1)
            << start.constData() << "\n"
            << errors.constData();
}

const QByteArray kMixerLost = "sonivane.mixer: mixer \"default\" lost (";
const QByteArray kStreamLost =
    "sonivane.mixer: stream volume: connection to the sound server lost (";

TEST(VolumeWithoutServer, BoundsZeroSilentAndIdle) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    int exitCode = -1;
    const QByteArray errors = test::RunTestInChildWithoutServer(
        QStringLiteral("VolumeChild.NoServer"), kChildVariable, &exitCode);
    EXPECT_EQ(exitCode, 0);
    // One line, not one per attempt.
    ExpectLogged(errors,
                 {"sonivane.mixer: mixer \"default\" cannot be opened (snd_mixer_attach: "});
}

// Runs one VolumeChild test against a private server; `hung`: the server is held
// (SIGSTOP) before the child starts. `logged`: the lines the child prints.
void RunChildWithPrivateServer(const char* test, bool hung = false,
                               const QList<QByteArray>& logged = {}) {
    test::PrivateServer server;
    ASSERT_TRUE(server.Started());
    if (hung) {
        ASSERT_TRUE(server.Hang());
    }
    int exitCode = -1;
    const QByteArray errors = RunChild(test, server.Environment(), &exitCode);
    EXPECT_EQ(exitCode, 0);
    ExpectLogged(errors, logged);
}

TEST(VolumeServerGone, MixerClosesItselfAndStaysIdle) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer("ServerGone", false, {kMixerLost, kStreamLost});
}

// A server that accepts connections but never answers: nothing waits for it, nothing
// spins, and a mixer opened meanwhile shows the server's values once it answers.
TEST(VolumeServerHung, InitAndReleaseReturnAtOnce) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer("ServerHung", true);
}

// The server hangs while the mixer is open: writes, reads and the release return at once.
TEST(VolumeServerHung, WritesAndReleaseDoNotWaitOnAnOpenMixer) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer("HungWhileOpen");
}

// The program ends while the hung server still holds the mixer's thread.
TEST(VolumeServerHung, ProcessEndsWhileTheServerHoldsTheMixer) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    QElapsedTimer clock;
    clock.start();
    RunChildWithPrivateServer("EndWhileServerHung", true);
    EXPECT_LT(clock.elapsed(), 15000) << "the process waited for the hung server";
}

// The server is killed and a new one starts on the same socket: the master line and our
// own stream come back, with the new server's values, and follow other programs again.
TEST(VolumeServerRestart, BothLinesComeBack) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer(
        "ServerRestart", false,
        {kMixerLost, kStreamLost, "sonivane.mixer: mixer \"default\" open again",
         "sonivane.mixer: stream volume: connected to the sound server again"});
}

// The ones below run only as children of the tests above.
class VolumeChild : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kChildVariable))
            GTEST_SKIP() << "runs as a child process of another test";
    }
};

TEST_F(VolumeChild, NoServer) {
    KeyPressCounter target;
    clsVolume volume;
    volume.Init(&target);
    EXPECT_EQ(volume.MinWaveVolume(), 0);
    EXPECT_EQ(volume.MaxWaveVolume(), 0);
    EXPECT_EQ(volume.MaxWavInVolume(), 0);
    EXPECT_EQ(volume.MaxMicVolume(), 0);
    volume.setWaveVolume(30000);
    volume.setWaveInVolume(30000);
    EXPECT_EQ(volume.WaveVolume(), 0);
    EXPECT_EQ(volume.WaveInVolume(), 0);
    // Beneath the numbers: the mixer is closed, and the open that failed says why.
    for (const VolumeLine line : {VolumeLine::Wave, VolumeLine::WaveIn, VolumeLine::Mic}) {
        SCOPED_TRACE(int(line));
        const Result<VolumeError, int> read = volume.Read(line);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.kind(), VolumeError::MixerClosed);
        EXPECT_TRUE(read.message().startsWith(
            QStringLiteral("mixer \"default\" cannot be opened (snd_mixer_attach: ")))
            << read.message().toStdString();
        const Result<VolumeError> written = volume.Write(line, 30000);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.kind(), VolumeError::MixerClosed);
    }
    EXPECT_LT(CpuWhileIdle(1000), 0.1);
    EXPECT_EQ(target.presses, 0);
}

TEST_F(VolumeChild, ServerGone) {
    KeyPressCounter target;
    clsVolume volume;
    volume.Init(&target);
    ASSERT_TRUE(MixerOpens(volume));
    volume.setWaveInVolume(25000);
    // Killed before the stream volume connects, the server would be "cannot connect" to it.
    ASSERT_TRUE(QTest::qWaitFor(OurConnectionStands, 5000));

    ASSERT_TRUE(test::KillServer());
    QTest::qWait(500);
    EXPECT_LT(CpuWhileIdle(1000), 0.1);
    // The mixer is closed: reads fail inside; the bounds stay what they were.
    EXPECT_EQ(volume.WaveVolume(), 0);
    EXPECT_EQ(volume.MaxWaveVolume(), kFull);
    // Beneath the numbers: closed, because it was lost or cannot be opened again.
    const Result<VolumeError, int> read = volume.Read(VolumeLine::Wave);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.kind(), VolumeError::MixerClosed);
    EXPECT_TRUE(read.message().startsWith(QStringLiteral("mixer \"default\" lost (")) ||
                read.message().startsWith(QStringLiteral("mixer \"default\" cannot be opened (")))
        << read.message().toStdString();
    EXPECT_EQ(volume.Write(VolumeLine::Wave, 1000).kind(), VolumeError::MixerClosed);
    // Our stream's value is kept here, whatever the server does.
    EXPECT_EQ(volume.Read(VolumeLine::WaveIn).value(), 25000);
    volume.setWaveVolume(1000);
    EXPECT_EQ(volume.WaveInVolume(), 25000);
    EXPECT_LT(CpuWhileIdle(300), 0.05);
}

TEST_F(VolumeChild, ServerHung) {
    KeyPressCounter target;
    QElapsedTimer clock;
    clock.start();
    {
        clsVolume volume;
        volume.Init(&target);
        EXPECT_LT(clock.elapsed(), 2000) << "Init waited for the hung server";
        EXPECT_EQ(volume.MaxWaveVolume(), 0);
        volume.setWaveVolume(30000);
        volume.setWaveInVolume(30000);
        EXPECT_EQ(volume.WaveVolume(), 0);
        EXPECT_LT(CpuWhileIdle(1000), 0.1) << "spins while the server hangs";
        clock.restart();
    }
    EXPECT_LT(clock.elapsed(), 2000) << "the release waited for the hung server";
    EXPECT_EQ(target.presses, 0);

    // The server answers again.
    clsVolume volume;
    volume.Init(&target);
    ASSERT_TRUE(test::ResumeServer());
    EXPECT_TRUE(QTest::qWaitFor([&] { return volume.MaxWaveVolume() == kFull; }, 20000));
    EXPECT_EQ(volume.MaxWavInVolume(), kFull);
    EXPECT_EQ(volume.WaveVolume(), ServerMasterVolume());
    volume.setWaveVolume(23456);
    EXPECT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 23456; }, 5000));
}

TEST_F(VolumeChild, HungWhileOpen) {
    KeyPressCounter target;
    auto volume = std::make_unique<clsVolume>();
    volume->Init(&target);
    ASSERT_TRUE(MixerOpens(*volume));
    QElapsedTimer clock;
    {
        SilencePlayer player; // our stream, so that the wave line has something to write to
        ASSERT_TRUE(player.IsOpen());
        ASSERT_TRUE(QTest::qWaitFor([] { return bool(OurSinkInput()); }, 5000));
        ASSERT_TRUE(test::HangServer());
        clock.start();
        for (const int value : {1000, 20000, 30000}) {
            volume->setWaveVolume(value);
            volume->setWaveInVolume(value);
            EXPECT_EQ(volume->WaveVolume(), value);
            EXPECT_EQ(volume->WaveInVolume(), value);
        }
        EXPECT_LT(clock.elapsed(), 2000) << "a write waited for the hung server";
        EXPECT_LT(CpuWhileIdle(500), 0.1) << "spins while the server hangs";
        ASSERT_TRUE(test::ResumeServer()); // the player waits on it
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 30000; }, 5000));

    // Both connections stand; the server hangs again.
    ASSERT_TRUE(test::HangServer());
    clock.restart();
    volume.reset();
    EXPECT_LT(clock.elapsed(), 2000) << "the release waited for the hung server";
    ASSERT_TRUE(test::ResumeServer());
}

TEST_F(VolumeChild, EndWhileServerHung) {
    clsVolume volume;
    volume.Init(nullptr);
    EXPECT_EQ(volume.MaxWaveVolume(), 0);
}

TEST_F(VolumeChild, ServerRestart) {
    KeyPressCounter target;
    clsVolume volume;
    volume.Init(&target);
    ASSERT_TRUE(MixerOpens(volume));
    volume.setWaveVolume(11111);
    volume.setWaveInVolume(25000);
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 11111; }, 5000));

    ASSERT_TRUE(test::KillServer());
    QTest::qWait(500);
    // Long enough for several attempts to reconnect.
    EXPECT_LT(CpuWhileIdle(3000), 0.2) << "spins while the server is gone";
    EXPECT_EQ(volume.WaveVolume(), 0);
    ASSERT_TRUE(test::RestartServer());

    // The master line shows the new server's full volume, follows another program's
    // change and takes ours.
    EXPECT_TRUE(QTest::qWaitFor([&] { return volume.WaveVolume() == kFull; }, 10000))
        << "reads " << volume.WaveVolume();
    EXPECT_EQ(volume.MaxWaveVolume(), kFull);
    int before = target.presses;
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                       QStringLiteral("23456")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, 5000));
    EXPECT_EQ(volume.WaveVolume(), 23456);
    volume.setWaveVolume(34567);
    EXPECT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 34567; }, 5000));

    // A stream of ours on the new server gets the volume kept, and another program's
    // change to it is seen.
    EXPECT_EQ(volume.WaveInVolume(), 25000);
    SilencePlayer player;
    ASSERT_TRUE(player.IsOpen());
    std::optional<SinkInput> input;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (input = OurSinkInput()) && input->volume == 25000; }, 10000))
        << "stream volume " << (input ? input->volume : -1);
    ASSERT_TRUE(input);
    before = target.presses;
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(input->index),
                       QStringLiteral("20000")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.presses > before; }, 5000));
    EXPECT_EQ(volume.WaveInVolume(), 20000);
}

} // namespace
} // namespace sonivane
