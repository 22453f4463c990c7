// The Master and Wave sliders of the real window, on the real mixer of the rig's sound
// server: "Master" (0 to 65536) and this process's own stream as the wave line.
#include "main_window/FileList.h"
#include "platform/media/MediaChannel.h"
#include "support/PrivateServer.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"
#include "volume/SliderKnob.h"
#include "volume/clsVolume.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace sonivane;
using namespace sonivane::test;

namespace {

constexpr int kFull = 65536;
constexpr int kDesignedTop = 780;
const char* const kChildVariable = "SONIVANE_SLIDERS_CHILD";

bool Pactl(const QStringList& args, QByteArray* out = nullptr) {
    return Run(QStringLiteral("pactl"), args, out);
}

int FirstChannel(const QJsonObject& object) {
    const QJsonObject volume = object.value(QStringLiteral("volume")).toObject();
    return volume.isEmpty() ? -1
                            : volume.begin()->toObject().value(QStringLiteral("value")).toInt();
}

// The default sink's volume, as `pactl get-sink-volume` reports it.
int ServerMasterVolume() {
    QByteArray out;
    if (!Pactl({QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")}, &out))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(R"(:\s*(\d+)\s*/)")).match(QString::fromUtf8(out));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Whether every channel of the default sink has that volume: the mixer writes one
// channel after the other.
bool ServerMasterVolumeIs(int value) {
    QByteArray out;
    if (!Pactl({QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")}, &out))
        return false;
    int channels = 0;
    auto matches =
        QRegularExpression(QStringLiteral(R"(:\s*(\d+)\s*/)")).globalMatch(QString::fromUtf8(out));
    while (matches.hasNext()) {
        if (matches.next().captured(1).toInt() != value)
            return false;
        ++channels;
    }
    return channels > 0;
}

bool SetServerMaster(const QString& volume) {
    return Pactl({QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"), volume});
}

struct SinkInput {
    int index = -1;
    int volume = -1;
};

// This process's stream in the server, if one is playing.
std::optional<SinkInput> OurSinkInput() {
    QByteArray out;
    if (!Pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                QStringLiteral("sink-inputs")},
               &out))
        return std::nullopt;
    const QString pid = QString::number(::getpid());
    for (const QJsonValue& value : QJsonDocument::fromJson(out).array()) {
        const QJsonObject input = value.toObject();
        const QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
        if (properties.value(QStringLiteral("application.process.id")).toString() == pid)
            return SinkInput{input.value(QStringLiteral("index")).toInt(), FirstChannel(input)};
    }
    return std::nullopt;
}

double CpuSeconds() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0)
        return -1;
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The window waits only a moment for the mixer; on a busy machine it may open later.
bool MixerOpens(const frmMain& w) {
    return QTest::qWaitFor(
        [&] {
            return w.Sliders->Volume()->MaxWaveVolume() == kFull &&
                   w.Sliders->Volume()->MaxWavInVolume() == kFull;
        },
        5000);
}

// Drags knob i of the window from where it is to `top` twips, through the handlers,
// with the given buttons held during the move.
void DragTo(frmMain& w, int i, int top, Qt::MouseButtons buttons = Qt::LeftButton) {
    const double grabY = 3;
    w.imgSlider_MouseDown(i, QPointF(4, grabY));
    const double dy = double(top - w.Sliders->KnobTop(i)) / w.TwipsPerPixelY;
    w.imgSlider_MouseMove(i, buttons, QPointF(4, grabY + dy));
}

// Keeps the shared server's master volume as it was.
class VolumeSliders : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsSet(kChildVariable))
            GTEST_SKIP() << "runs in the parent only";
        savedMaster_ = ServerMasterVolume();
        ASSERT_GE(savedMaster_, 0) << "the rig's sound server does not answer";
    }
    void TearDown() override {
        if (savedMaster_ >= 0)
            SetServerMaster(QString::number(savedMaster_));
    }

    // The twips-per-pixel figures of the layout hold at 96 DPI only.
    static void ExpectStandardScreen(const frmMain& w) {
        ASSERT_EQ(w.TwipsPerPixelX, 15) << "the offscreen screen is not at 96 DPI";
        ASSERT_EQ(w.TwipsPerPixelY, 15) << "the offscreen screen is not at 96 DPI";
    }

private:
    int savedMaster_ = -1;
};

TEST_F(VolumeSliders, KnobPictureIsARaisedButtonInThePaletteColours) {
    WindowHarness h;
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    const QImage knob = w.imgSlider[0]->pixmap().toImage();
    ASSERT_EQ(knob.size(), QSize(21, 11));
    EXPECT_EQ(w.imgSlider[1]->pixmap().toImage(), knob);
    EXPECT_EQ(w.picTmp->size(), QSize(21, 11));

    const QPalette& pal = w.picTmp->palette();
    const QRgb face = pal.color(QPalette::Button).rgb();
    const QRgb light = pal.color(QPalette::Light).rgb();
    const QRgb darkest = pal.color(QPalette::Shadow).rgb();
    const QRgb shadow = pal.color(QPalette::Dark).rgb();
    struct Pixel {
        int x, y;
        QRgb colour;
    };
    for (const Pixel& p :
         {Pixel{0, 0, light}, Pixel{18, 0, light}, Pixel{0, 7, light},        // top and left edge
          Pixel{19, 0, darkest}, Pixel{19, 9, darkest}, Pixel{0, 9, darkest}, // outer edge
          Pixel{1, 8, shadow}, Pixel{17, 8, shadow}, Pixel{18, 1, shadow},    // inner edge
          Pixel{18, 8, shadow}, Pixel{5, 5, face}, Pixel{20, 0, face},        // face
          Pixel{20, 10, face}, Pixel{0, 10, face}}) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(knob.pixel(p.x, p.y), p.colour);
    }
}

TEST_F(VolumeSliders, MappingBetweenVolumeAndKnobTop) {
    WindowHarness h;
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    ASSERT_TRUE(MixerOpens(w));
    EXPECT_EQ(w.Sliders->Top(), 570);
    EXPECT_EQ(w.Sliders->Bottom(), 1260);
    EXPECT_FLOAT_EQ(w.Sliders->Scale(0), 65536.0f / 690.0f);

    // The real master line has the maximum 65536.
    struct Case {
        int volume;
        int top;
    };
    for (const Case& c :
         {Case{kFull, 570}, Case{65535, 570}, Case{0, 1260}, Case{1, 1260}, Case{32768, 915},
          Case{12345, 1130}, Case{49152, 742} /* 742.5: ties to even */}) {
        SCOPED_TRACE(c.volume);
        w.Sliders->Volume()->setWaveVolume(c.volume);
        w.SetSliderPos();
        EXPECT_EQ(w.Sliders->KnobTop(0), c.top);
        EXPECT_EQ(w.imgSlider[0]->y(), w.PixelsY(c.top));
    }
}

TEST_F(VolumeSliders, DragWritesTheVolumeWithinStrictBounds) {
    WindowHarness h;
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    ASSERT_TRUE(MixerOpens(w));

    // The figures of a line with the maximum 65535: its scale, set here, with the
    // real master's bounds for the clamping.
    w.Sliders->SetScale(0, float(65535.0 / 690.0));
    EXPECT_FLOAT_EQ(w.Sliders->Scale(0), 94.97826f);
    struct Case {
        int top;
        int knobAfter;
        int written; // -1: nothing written
    };
    for (const Case& c :
         {Case{1250, 1250, 950},                     // 949.78
          Case{1265, 1265, 0},                       // -474.89, raised to the minimum
          Case{1000, 1000, 24694},                   // 24694.35
          Case{541, 541, kFull},                     // beyond the maximum, lowered to it
          Case{540, 541, -1},                        // the groove's top: refused, the knob stays
          Case{1274, 1274, 0}, Case{1275, 1274, -1}, // knob bottom on the groove's end: refused
          Case{2000, 1274, -1}}) {
        SCOPED_TRACE(c.top);
        w.Sliders->Volume()->setWaveVolume(12345);
        DragTo(w, 0, c.top);
        EXPECT_EQ(w.Sliders->KnobTop(0), c.knobAfter);
        EXPECT_EQ(w.imgSlider[0]->y(), w.PixelsY(c.knobAfter));
        EXPECT_EQ(w.Sliders->Volume()->WaveVolume(), c.written < 0 ? 12345 : c.written);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 12345; }, 3000));

    // Only the left button alone drags.
    for (const Qt::MouseButtons buttons :
         {Qt::MouseButtons(Qt::RightButton), Qt::MouseButtons(Qt::NoButton),
          Qt::MouseButtons(Qt::LeftButton | Qt::RightButton)}) {
        DragTo(w, 0, 900, buttons);
        EXPECT_EQ(w.Sliders->KnobTop(0), 1274);
        EXPECT_EQ(w.Sliders->Volume()->WaveVolume(), 12345);
    }
}

TEST_F(VolumeSliders, RealMouseDragSetsTheMasterVolume) {
    WindowHarness h;
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    ASSERT_TRUE(MixerOpens(w));
    w.Sliders->Volume()->setWaveVolume(0);
    w.SetSliderPos();
    ASSERT_EQ(w.Sliders->KnobTop(0), 1260);

    // Grab the knob 5 pixels below its top and pull it up 20 pixels, in two steps; the
    // pointer's position is given within the knob, which moves along.
    SliderKnob* knob = w.imgSlider[0];
    const QPoint grab(10, 5);
    const int pressY = knob->y() + grab.y(); // in Frame3's pixels
    QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, grab);
    for (const int up : {10, 20})
        QTest::mouseMove(knob, QPoint(grab.x(), pressY - up - knob->y()));
    QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier,
                        QPoint(grab.x(), pressY - 20 - knob->y()));

    EXPECT_EQ(w.Sliders->KnobTop(0), 1260 - 20 * 15);
    const int expected = 28494; // (1260 - 960) x 94.97971 = 28493.91
    EXPECT_EQ(w.Sliders->Volume()->WaveVolume(), expected);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ServerMasterVolume() == w.Sliders->Volume()->WaveVolume(); }, 3000))
        << "server has " << ServerMasterVolume();
}

TEST_F(VolumeSliders, ExternalMasterChangeMovesKnobOnlyWhileAnotherWindowIsInFront) {
    WindowHarness h;
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    ASSERT_TRUE(MixerOpens(w));
    w.Sliders->Volume()->setWaveVolume(kFull);
    // Our own change arrives too, while we are in front; the mixer's thread makes it.
    ASSERT_TRUE(QTest::qWaitFor([] { return ServerMasterVolumeIs(kFull); }, 3000));
    QTest::qWait(200);
    w.SetSliderPos();
    ASSERT_EQ(w.Sliders->KnobTop(0), 570);

    // This window in front: the knob stays where it is.
    h.input->otherWindowActive = false;
    ASSERT_TRUE(SetServerMaster(QStringLiteral("70%")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Sliders->Volume()->WaveVolume() < kFull; }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(w.Sliders->KnobTop(0), 570);

    // Another window in front: the knob follows.
    h.input->otherWindowActive = true;
    ASSERT_TRUE(SetServerMaster(QStringLiteral("30%")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(0) == 1053; }, 3000))
        << "knob at " << w.Sliders->KnobTop(0) << ", volume " << w.Sliders->Volume()->WaveVolume();
    EXPECT_EQ(w.imgSlider[0]->y(), w.PixelsY(1053));
}

TEST_F(VolumeSliders, WaveSliderIsThisProgramsStream) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MakeTone(folder.path(), QStringLiteral("long.wav"), 20.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    ExpectStandardScreen(w);
    ASSERT_TRUE(MixerOpens(w));

    h.clickFile(0);
    std::optional<SinkInput> stream;
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(stream = OurSinkInput()); }, 5000))
        << "the file does not play";

    DragTo(w, 1, 1000);
    EXPECT_EQ(w.Sliders->KnobTop(1), 1000);
    const int written = 24695; // (1260 - 1000) x 65536 / 690 = 24694.7
    EXPECT_EQ(w.Sliders->Volume()->WaveInVolume(), written);
    EXPECT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == written; }, 3000))
        << "stream volume " << OurSinkInput()->volume;
    EXPECT_EQ(w.Sliders->Volume()->WaveVolume(), ServerMasterVolume()) << "the master was touched";

    // Another program turns our stream down while it is in front.
    h.input->otherWindowActive = true;
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(stream->index),
                       QStringLiteral("20000")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(1) == 1049; }, 3000))
        << "knob at " << w.Sliders->KnobTop(1) << ", volume "
        << w.Sliders->Volume()->WaveInVolume();
    EXPECT_EQ(w.imgSlider[1]->y(), w.PixelsY(1049));
}

// What a child printed besides the mixer's own log lines (tests/volume checks those).
QByteArray OtherThanMixerLog(const QByteArray& errors) {
    QByteArray rest;
    for (const QByteArray& line : errors.split('\n'))
        if (!line.isEmpty() && !line.startsWith("sonivane.mixer: "))
            rest += line + '\n';
    return rest;
}

// The samples from the end of the first 50 ms of silence on.
std::vector<int16_t> AfterFirstSilence(const std::vector<int16_t>& samples) {
    constexpr std::size_t kSilence = 4410; // interleaved stereo at 44.1 kHz
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        quiet = std::abs(int(samples[i])) > 100 ? 0 : quiet + 1;
        if (quiet == kSilence)
            return {samples.begin() + std::ptrdiff_t(i + 1), samples.end()};
    }
    return {};
}

// A file that needs a new stream (another sample format) sounds at the Wave level from its
// first frame: the stream is created with it. The first 20 ms recorded with Wave at 25 %
// (cubic: -36.1 dB) against the same at 100 %. The slider's change goes to the stream the
// channel names, and the server shows it on that stream. On PipeWire too, whose PulseAudio
// service takes no level at the stream's creation: without the level set again before the
// first frame, the new stream sounds at full level throughout.
TEST_F(VolumeSliders, ANewStreamStartsAtTheWaveLevel) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MakeTone(folder.path(), QStringLiteral("a.wav"), 0.5);
    MakeTone(folder.path(), QStringLiteral("m.wav"), 0.5, 440, 22050, 1);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    ASSERT_TRUE(MixerOpens(w));
    ASSERT_EQ(w.File1->ListCount(), 2);
    double level[2] = {};
    const int volumes[2] = {kFull, kFull / 4};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(volumes[i]);
        // A recorder that connects late under load misses the first sound: that round is
        // played again, mono stream and all, so that its first frames are heard.
        level[i] = -200;
        for (int round = 0; round < 3 && level[i] == -200; ++round) {
            h.clickFile(1); // m.wav: the channel's stream becomes a mono one
            ASSERT_TRUE(QTest::qWaitFor([&] { return bool(w.media().StreamIndex()); }, 5000));
            w.Sliders->Volume()->setWaveInVolume(volumes[i]);
            const std::optional<std::uint32_t> mono = w.media().StreamIndex();
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto s = OurSinkInput();
                    return s && s->index == int(*mono) && s->volume == volumes[i];
                },
                3000));
            // The mono file played to its end first. Its last few milliseconds may still
            // open the recording (a sound server's monitor hands on what its sink played
            // just before), so the level is taken from the first sound after a silence.
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return h.status("Position") == h.status("Length"); }, 5000));
            Recorder rec;
            ASSERT_TRUE(rec.Start());
            h.clickFile(0); // a.wav: a new stereo stream
            QTest::qWait(700);
            level[i] = FirstLevelDb(AfterFirstSilence(rec.Stop()));
            EXPECT_NE(w.media().StreamIndex(), mono);
        }
    }
    EXPECT_NEAR(level[1] - level[0], -36.1, 1.0) << level[0] << " dB, then " << level[1];
}

TEST(VolumeSlidersWithoutServer, KnobsStayAtTheirPlaceSilently) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    int exitCode = -1;
    const QByteArray errors = RunTestInChildWithoutServer(QStringLiteral("SlidersChild.NoServer"),
                                                          kChildVariable, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(OtherThanMixerLog(errors), QByteArray()) << errors.constData();
}

// Runs one SlidersChild test against a private server; `hung`: the server is held
// (SIGSTOP) before the child starts.
void RunChildWithPrivateServer(const char* test, bool hung = false) {
    PrivateServer server;
    ASSERT_TRUE(server.Started());
    if (hung) {
        ASSERT_TRUE(server.Hang());
    }
    int exitCode = -1;
    const QByteArray errors = RunTestInChild(QStringLiteral("SlidersChild.") + QLatin1String(test),
                                             kChildVariable, server.Environment(), &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(OtherThanMixerLog(errors), QByteArray()) << errors.constData();
}

// A server that accepts connections but never answers: the window shows and closes at
// once, and a window started meanwhile shows the server's volumes once it answers.
TEST(VolumeSlidersServerHung, WindowShowsAndClosesAtOnceThenKnobsFollow) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer("ServerHung", true);
}

// The server is killed and a new one starts on the same socket: both knobs show the
// server's volumes again and follow other programs' changes.
TEST(VolumeSlidersServerRestart, BothKnobsComeBack) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    RunChildWithPrivateServer("ServerRestart");
}

// On a server that remembers levels, as a desktop's does: the level our stream had is
// given to our next stream, and the Wave knob shows it from the start, though the window
// is in front; a music player's level is its own, not ours.
TEST(VolumeSlidersRemembered, TheWaveKnobShowsOurKeptLevelAndNoMusicPlayersShareIt) {
    if (qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs in the parent only";
    PrivateServer server(Levels::Remembered);
    ASSERT_TRUE(server.Started());
    int exitCode = -1;
    const QByteArray errors = RunTestInChild(QStringLiteral("SlidersChild.RememberedLevel"),
                                             kChildVariable, server.Environment(), &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(OtherThanMixerLog(errors), QByteArray()) << errors.constData();
}

// The ones below run only as children of the tests above.
TEST(SlidersChild, RememberedLevel) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child process of another test";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString wav = MakeTone(folder.path(), QStringLiteral("long.wav"), 30.0);
    const int written = 24695; // (1260 - 1000) x 65536 / 690 = 24694.7
    // The server may keep a level as a float: one step either way is the same level.
    const auto near = [](int volume, int expected) { return std::abs(volume - expected) <= 1; };
    {
        WindowHarness h(folder.path());
        frmMain& w = h.w();
        ASSERT_TRUE(MixerOpens(w));
        // The channel's stream stands from the window's start.
        ASSERT_TRUE(QTest::qWaitFor([] { return bool(OurSinkInput()); }, 5000));
        DragTo(w, 1, 1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == written; }, 3000));
    }
    ASSERT_TRUE(QTest::qWaitFor([] { return !OurSinkInput(); }, 5000));

    // A music player starts at its own level, and its change stays its own.
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--property=media.role=music"), wav});
    ASSERT_TRUE(player.waitForStarted(5000));
    std::optional<SinkInput> music;
    const auto musicStream = [&] {
        QByteArray out;
        if (!Pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                    QStringLiteral("sink-inputs")},
                   &out))
            return false;
        for (const QJsonValue& value : QJsonDocument::fromJson(out).array()) {
            const QJsonObject input = value.toObject();
            const QJsonObject properties = input.value(QStringLiteral("properties")).toObject();
            if (properties.value(QStringLiteral("application.process.id")).toString() ==
                QString::number(player.processId())) {
                music =
                    SinkInput{input.value(QStringLiteral("index")).toInt(), FirstChannel(input)};
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(musicStream, 5000)) << "paplay does not play";
    QTest::qWait(300); // a level the server gives it late
    ASSERT_TRUE(musicStream());
    EXPECT_EQ(music->volume, kFull) << "the music player started at our level";
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(music->index),
                       QStringLiteral("10000")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return musicStream() && music->volume == 10000; }, 3000));
    player.kill();
    player.waitForFinished(5000);

    // The next start: this window in front, nothing clicked; the knob shows the level kept.
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(1) == 1000; }, 5000))
        << "knob at " << w.Sliders->KnobTop(1) << ", volume "
        << w.Sliders->Volume()->WaveInVolume();
    EXPECT_EQ(w.imgSlider[1]->y(), w.PixelsY(1000));
    EXPECT_TRUE(near(w.Sliders->Volume()->WaveInVolume(), written))
        << w.Sliders->Volume()->WaveInVolume();
    std::optional<SinkInput> stream = OurSinkInput();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(near(stream->volume, written)) << stream->volume;

    // The user's own drag is the user's, and another program's change while this window
    // is in front waits, as before.
    DragTo(w, 1, 1100);
    const int dragged = 15197; // (1260 - 1100) x 65536 / 690 = 15196.8
    ASSERT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == dragged; }, 3000));
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(stream->index),
                       QStringLiteral("40000")}));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.Sliders->Volume()->WaveInVolume() == 40000; }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(w.Sliders->KnobTop(1), 1100);
}

TEST(SlidersChild, NoServer) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child process of another test";
    WindowHarness h;
    frmMain& w = h.w();
    EXPECT_EQ(w.Sliders->Volume()->MaxWaveVolume(), 0);
    EXPECT_EQ(w.Sliders->Volume()->MaxWavInVolume(), 0);
    EXPECT_EQ(w.Sliders->Scale(0), 0.0f);
    EXPECT_EQ(w.Sliders->Scale(1), 0.0f);

    h.input->otherWindowActive = true;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SliderKnob* knob = w.imgSlider[size_t(i)];
        QTest::mousePress(knob, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseMove(knob, QPoint(5, 25));
        QTest::mouseRelease(knob, Qt::LeftButton, Qt::NoModifier, QPoint(5, 25));
        DragTo(w, i, 1000);
        w.picNotify_KeyDown();
        EXPECT_EQ(w.Sliders->KnobTop(i), kDesignedTop);
        EXPECT_EQ(knob->y(), w.PixelsY(kDesignedTop));
    }
    EXPECT_EQ(w.Sliders->Volume()->WaveVolume(), 0);
    EXPECT_EQ(w.Sliders->Volume()->WaveInVolume(), 0);
}

TEST(SlidersChild, ServerHung) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child process of another test";
    QElapsedTimer clock;
    clock.start();
    WindowHarness first;
    EXPECT_LT(clock.elapsed(), 2000) << "the window waited for the hung server";
    EXPECT_TRUE(first.w().isVisible());
    EXPECT_EQ(first.w().Sliders->KnobTop(0), kDesignedTop);
    const double cpu = CpuSeconds();
    QTest::qWait(1000);
    EXPECT_LT(CpuSeconds() - cpu, 0.2) << "spins while the server hangs";
    clock.restart();
    first.w().close();
    EXPECT_LT(clock.elapsed(), 2000) << "closing waited for the hung server";
    EXPECT_FALSE(first.w().Sliders->Volume()) << "the mixer outlived the window";

    // Another window, in front; its knobs still show the volumes once the server
    // answers: the master and our stream at full volume.
    WindowHarness h;
    frmMain& w = h.w();
    EXPECT_EQ(w.Sliders->KnobTop(0), kDesignedTop);
    ASSERT_TRUE(ResumeServer());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.Sliders->KnobTop(0) == 570 && w.Sliders->KnobTop(1) == 570; }, 20000))
        << "knobs at " << w.Sliders->KnobTop(0) << " and " << w.Sliders->KnobTop(1);
    EXPECT_EQ(w.imgSlider[0]->y(), w.PixelsY(570));
    EXPECT_FLOAT_EQ(w.Sliders->Scale(0), 65536.0f / 690.0f);
    EXPECT_FLOAT_EQ(w.Sliders->Scale(1), 65536.0f / 690.0f);
    DragTo(w, 0, 1000);
    EXPECT_TRUE(QTest::qWaitFor([] { return ServerMasterVolume() == 24695; }, 5000))
        << "server has " << ServerMasterVolume();
}

TEST(SlidersChild, ServerRestart) {
    if (!qEnvironmentVariableIsSet(kChildVariable))
        GTEST_SKIP() << "runs as a child process of another test";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    MakeTone(folder.path(), QStringLiteral("long.wav"), 30.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    ASSERT_TRUE(MixerOpens(w));
    h.clickFile(0);
    ASSERT_TRUE(QTest::qWaitFor([] { return bool(OurSinkInput()); }, 5000))
        << "the file does not play";
    const int written = 24695; // (1260 - 1000) x 65536 / 690 = 24694.7
    DragTo(w, 0, 1000);
    DragTo(w, 1, 1000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ServerMasterVolume() == written; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return OurSinkInput()->volume == written; }, 3000));

    ASSERT_TRUE(KillServer());
    QTest::qWait(500);
    ASSERT_TRUE(RestartServer());

    // The new server's master is at full volume: the knob shows it, though this window
    // is in front; then it follows another program's change again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(0) == 570; }, 10000))
        << "knob at " << w.Sliders->KnobTop(0);
    h.input->otherWindowActive = true;
    ASSERT_TRUE(SetServerMaster(QStringLiteral("20000")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(0) == 1049; }, 5000))
        << "knob at " << w.Sliders->KnobTop(0) << ", volume " << w.Sliders->Volume()->WaveVolume();
    EXPECT_EQ(w.imgSlider[0]->y(), w.PixelsY(1049));

    // The file played again: its new stream gets the Wave volume chosen, and another
    // program's change to it moves the Wave knob.
    EXPECT_EQ(w.Sliders->KnobTop(1), 1000);
    h.clickFile(0);
    std::optional<SinkInput> stream;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (stream = OurSinkInput()) && stream->volume == written; }, 10000))
        << "stream volume " << (stream ? stream->volume : -1);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(Pactl({QStringLiteral("set-sink-input-volume"), QString::number(stream->index),
                       QStringLiteral("20000")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Sliders->KnobTop(1) == 1049; }, 5000))
        << "knob at " << w.Sliders->KnobTop(1) << ", volume "
        << w.Sliders->Volume()->WaveInVolume();
}

} // namespace
