// The real, built program as a user starts it: its exit on a signal, its output on
// stderr, its --version.
#include "../platform/media/SlowMount.h"
#include "analysis/HeardMarks.h"
#include "support/PrivateServer.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace sonivane::test;

namespace {

// Streams playing on the rig's sound server, or on the one `environment` names.
int PlayingStreams(const QStringList& environment = {}) {
    QProcess pactl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    pactl.setProcessEnvironment(env);
    pactl.start(QStringLiteral("pactl"), {"list", "short", "sink-inputs"});
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

// Each log line starts with its type ("debug", "warning", ...), then the category.
const QString kTypedLines = QStringLiteral("QT_MESSAGE_PATTERN=%{type} %{category}: %{message}");

// The program started on the offscreen platform with its settings in a folder of
// its own.
class Program {
public:
    explicit Program(const QStringList& args, const QStringList& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        // The rig's PulseAudio cookie, not a new one under the fresh config folder:
        // libpulse races itself making one when two connections start at once (a
        // read-only probe finds the empty new file and tries to rewrite it, "Failed to
        // truncate cookie file"), which a user meets once, on the first start ever.
        const QString cookie = env.value(QStringLiteral("HOME")) + "/.config/pulse/cookie";
        if (QFile::exists(cookie) && !env.contains(QStringLiteral("PULSE_COOKIE")))
            env.insert(QStringLiteral("PULSE_COOKIE"), cookie);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        for (const QString& entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        proc.setProcessEnvironment(env);
        proc.start(QStringLiteral(SONIVANE_BINARY), args);
        EXPECT_TRUE(proc.waitForStarted(10000));
    }
    ~Program() {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(10000);
        }
    }
    // Sends a signal and waits for the end; the exit code, or -1 for a crash or a hang.
    // `took` gets the time from the signal to the end.
    int EndWith(int signalNumber, qint64* took = nullptr) {
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(proc.processId()), signalNumber);
        const bool ended = proc.waitForFinished(30000);
        if (took)
            *took = clock.elapsed();
        if (!ended)
            return -1;
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    // Waits until stderr holds `text` `count` times; false after `ms` or at the end.
    bool WaitForStderr(const QByteArray& text, int ms, int count = 1) {
        return QTest::qWaitFor(
                   [&] {
                       err_ += proc.readAllStandardError();
                       return err_.count(text) >= count || proc.state() == QProcess::NotRunning;
                   },
                   ms) &&
               err_.count(text) >= count;
    }
    QByteArray settings() const {
        return ReadBytes(QFile::encodeName(config.path() + "/sonivane/Sonivane.ini"));
    }
    QByteArray stderrText() { return err_ += proc.readAllStandardError(); }

    QTemporaryDir config;
    QProcess proc;

private:
    QByteArray err_;
};

} // namespace

TEST(Program, VersionIsTheProjectsVersion) {
    QProcess p;
    p.start(QStringLiteral(SONIVANE_BINARY), {QStringLiteral("--version")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("sonivane " SONIVANE_VERSION_TEXT "\n"));
    EXPECT_EQ(p.readAllStandardError(), QByteArray());
}

// Help, version and a wrong option are answered on a machine without any display: no
// X11, no Wayland, no platform chosen.
TEST(Program, TextAnswersNeedNoDisplay) {
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray stdoutStart;
        QByteArray stderrText;
    };
    const QByteArray tryHelp = "Try 'sonivane --help' for more information.\n";
    const std::vector<Case> cases = {
        {{"--version"}, 0, "sonivane " SONIVANE_VERSION_TEXT "\n", ""},
        {{"--help"}, 0, "Usage: sonivane [options] [FOLDER | FILE...]\n", ""},
        {{"--bogus"}, 2, "", "sonivane: Unknown option 'bogus'.\n" + tryHelp},
        {{"-platform", "offscreen", "/tmp", "-x"},
         2,
         "",
         "sonivane: Unknown option 'x'.\n" + tryHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SONIVANE_BINARY), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QByteArray out = p.readAllStandardOutput();
        EXPECT_TRUE(out.startsWith(c.stdoutStart)) << out.toStdString();
        EXPECT_EQ(out.isEmpty(), c.stdoutStart.isEmpty());
        EXPECT_EQ(p.readAllStandardError(), c.stderrText);
    }
}

TEST(Program, ASignalWhilePlayingClosesTheSoundSavesTheSettingsAndExitsZero) {
    ToneFolder music(20.0);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signalNumber));
        ASSERT_EQ(PlayingStreams(), 0);
        Program p({music.file(QStringLiteral("b.wav"))});
        EXPECT_TRUE(QTest::qWaitFor([] { return PlayingStreams() == 1; }, 15000));
        EXPECT_EQ(p.settings(), QByteArray());
        EXPECT_EQ(p.EndWith(signalNumber), 0);
        EXPECT_TRUE(p.settings().contains("Path=" + QFile::encodeName(music.path()) + "\n"))
            << p.settings().data();
        EXPECT_TRUE(QTest::qWaitFor([] { return PlayingStreams() == 0; }, 5000));
        // Normal use prints nothing.
        EXPECT_EQ(p.stderrText(), QByteArray());
    }
}

TEST(Program, AMissingPathIsOneLineOnStderrAndTheProgramStartsAsUsual) {
    ToneFolder music(0.5);
    Program p({QStringLiteral("/no/such/folder"), music.path()});
    // Still running after a while: the start went on.
    EXPECT_FALSE(p.proc.waitForFinished(2000));
    EXPECT_EQ(p.EndWith(SIGTERM), 0);
    EXPECT_EQ(p.stderrText(), QByteArray("sonivane: /no/such/folder: No such file or directory\n"));
    EXPECT_TRUE(p.settings().contains("Path=" + QFile::encodeName(music.path()) + "\n"));
}

TEST(Program, DebugLinesAppearOnlyWhenSwitchedOn) {
    ToneFolder music(0.5);
    Program quiet({music.path()});
    EXPECT_FALSE(quiet.proc.waitForFinished(1500));
    EXPECT_EQ(quiet.EndWith(SIGTERM), 0);
    EXPECT_EQ(quiet.stderrText(), QByteArray());

    Program chatty({music.path()}, {QStringLiteral("QT_LOGGING_RULES=sonivane.*.debug=true")});
    EXPECT_FALSE(chatty.proc.waitForFinished(1500));
    EXPECT_EQ(chatty.EndWith(SIGTERM), 0);
    const QByteArray err = chatty.stderrText();
    EXPECT_TRUE(err.contains("sonivane.settings: settings file: " +
                             QFile::encodeName(chatty.config.path()) + "/sonivane/Sonivane.ini\n"))
        << err.data();
}

// The sound output's failure is logged once, with its cause, however often it is retried.
TEST(Program, AMissingSoundServerIsLoggedAsAWarning) {
    ToneFolder music(2.0);
    QTemporaryDir runtime;
    Program p({music.file(QStringLiteral("a.wav"))},
              {QStringLiteral("PULSE_SERVER=unix:") + runtime.path() + "/missing"});
    EXPECT_FALSE(p.proc.waitForFinished(3000));
    EXPECT_EQ(p.EndWith(SIGTERM), 0);
    const QByteArray err = p.stderrText();
    EXPECT_TRUE(err.contains("sonivane.media: ")) << err.data();
    EXPECT_EQ(err.count("sonivane.media: "), 1) << err.data();
}

namespace {

// The lines of `err` (typed by kTypedLines) that start with `prefix`.
QList<QByteArray> LinesStartingWith(const QByteArray& err, const QByteArray& prefix) {
    QList<QByteArray> out;
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith(prefix))
            out.append(line);
    return out;
}

} // namespace

// The mixer and our stream's volume lose the sound server and get it back: one warning
// for each loss and one for each return, however many attempts the pause between held.
TEST(Program, ALostSoundServerIsLoggedOnceAndItsReturnOnce) {
    PrivateServer server;
    ASSERT_TRUE(server.Started());
    ToneFolder music(0.5);
    Program p({music.path()},
              server.Environment() +
                  QStringList{kTypedLines, "QT_LOGGING_RULES=sonivane.mixer.debug=true"});
    ASSERT_TRUE(p.WaitForStderr("debug sonivane.mixer: mixer \"default\" open\n", 15000))
        << p.stderrText().data();
    ASSERT_TRUE(p.WaitForStderr("debug sonivane.mixer: stream volume: connected to the sound "
                                "server\n",
                                15000))
        << p.stderrText().data();

    ASSERT_TRUE(server.Kill());
    EXPECT_TRUE(p.WaitForStderr("warning sonivane.mixer: mixer \"default\" lost (", 15000))
        << p.stderrText().data();
    EXPECT_TRUE(p.WaitForStderr(
        "warning sonivane.mixer: stream volume: connection to the sound server lost (", 15000))
        << p.stderrText().data();
    // Long enough for several attempts of both: 0.25 + 0.5 + 1 + 2 s.
    QTest::qWait(4000);
    ASSERT_TRUE(server.Restart());
    EXPECT_TRUE(p.WaitForStderr("warning sonivane.mixer: mixer \"default\" open again\n", 20000))
        << p.stderrText().data();
    EXPECT_TRUE(p.WaitForStderr(
        "warning sonivane.mixer: stream volume: connected to the sound server again\n", 20000))
        << p.stderrText().data();
    EXPECT_EQ(p.EndWith(SIGTERM), 0);

    const QByteArray err = p.stderrText();
    const QList<QByteArray> warnings = LinesStartingWith(err, "warning ");
    EXPECT_EQ(warnings.size(), 4) << err.data();
    for (const QByteArray& line : warnings)
        EXPECT_TRUE(line.startsWith("warning sonivane.mixer: ")) << line.data();
    EXPECT_EQ(LinesStartingWith(err, "critical ").size(), 0) << err.data();
}

// The program under a sound server that accepts connections and never answers
// (stopped with SIGSTOP), hung before the start (`hangWhilePlaying` false) or while a
// file plays. Returns the time until its window was up, or -1 when it did not come up
// within `windowWait` ms; checks that SIGTERM ends it within the bound with its settings saved.
qint64 RunUnderHungServer(const QStringList& args, bool hangWhilePlaying,
                          const QString& musicFolder, int windowWait = 10000) {
    PrivateServer server;
    EXPECT_TRUE(server.Started());
    if (!hangWhilePlaying) {
        EXPECT_TRUE(server.Hang());
    }
    QElapsedTimer clock;
    clock.start();
    // The program's first turn of its event loop, after the window has shown.
    Program p(args, server.Environment() +
                        QStringList{kTypedLines, "QT_LOGGING_RULES=sonivane.app.debug=true"});
    const qint64 windowUp =
        p.WaitForStderr("debug sonivane.app: window up\n", windowWait) ? clock.elapsed() : -1;
    if (hangWhilePlaying) {
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return PlayingStreams(server.Environment()) == 1; }, 15000));
        EXPECT_TRUE(server.Hang());
    }
    // Still running, and it has said nothing in error.
    EXPECT_FALSE(p.proc.waitForFinished(1500));
    qint64 took = 0;
    EXPECT_EQ(p.EndWith(SIGTERM, &took), 0);
    EXPECT_LT(took, 5000) << "goal: 2 s";
    std::fprintf(stderr, "[ figures  ] window up after %lld ms, ended %lld ms after SIGTERM\n",
                 static_cast<long long>(windowUp), static_cast<long long>(took));
    EXPECT_TRUE(p.settings().contains("Path=" + QFile::encodeName(musicFolder) + "\n"))
        << p.settings().data();
    const QByteArray err = p.stderrText();
    EXPECT_EQ(LinesStartingWith(err, "critical ").size(), 0) << err.data();
    EXPECT_EQ(LinesStartingWith(err, "fatal ").size(), 0) << err.data();
    return windowUp;
}

// The window comes up and the program ends on SIGTERM as always, whether the server
// hung before the start or while a file played.
TEST(Program, AHungSoundServerHoldsNeitherTheStartNorTheEnd) {
    ToneFolder music(20.0);
    struct Case {
        const char* name;
        QStringList args;
        bool hangWhilePlaying;
        bool windowUp; // else only the end is checked (see the test below)
    };
    const QString file = music.file(QStringLiteral("a.wav"));
    const QList<Case> cases = {
        {"hung before the start, a folder", {music.path()}, false, true},
        {"hung before the start, a file to play", {file}, false, false},
        {"hung while a file plays", {file}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the window's check, long enough for the device's wait to end.
        const qint64 windowUp =
            RunUnderHungServer(c.args, c.hangWhilePlaying, music.path(), c.windowUp ? 10000 : 3000);
        if (c.windowUp) {
            EXPECT_GE(windowUp, 0) << "the window did not come up";
            EXPECT_LT(windowUp, 5000) << "goal: 1 s";
        }
    }
}

// A file to play from the command line: the window comes up first, then the open may
// wait for the hung server and its message follow.
TEST(Program, AHungSoundServerDoesNotHoldTheWindowOfAFileToPlay) {
    ToneFolder music(20.0);
    const qint64 windowUp =
        RunUnderHungServer({music.file(QStringLiteral("a.wav"))}, false, music.path());
    EXPECT_GE(windowUp, 0) << "the window did not come up";
    EXPECT_LT(windowUp, 5000) << "goal: 1 s";
}

// The X server goes away while the program runs (a crash, a logout that does not ask): the
// place the window was moved to, read from the server, and the folder are in the file
// already, saved about a second after the move.
TEST(Program, WhatChangedIsKeptWhenTheDisplayDies) {
    ToneFolder music(0.5);
    QProcess xserver;
    // -displayfd: the server takes a free display and writes its number to stdout.
    xserver.start(QStringLiteral("Xvfb"),
                  {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xserver.waitForStarted(10000)) << "Xvfb (package xvfb) is needed";
    QByteArray number;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (number += xserver.readAllStandardOutput()).endsWith('\n'); }, 15000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    Program p({music.path()}, {kTypedLines, "QT_LOGGING_RULES=sonivane.app.debug=true",
                               "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display});
    // Generous: the sanitized program's first start on a fresh X server can be slow.
    ASSERT_TRUE(p.WaitForStderr("debug sonivane.app: window up\n", 45000)) << p.stderrText().data();
    EXPECT_EQ(p.settings(), QByteArray());

    // No window manager: another client moves the window, and the server tells the program.
    QProcess mover;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    mover.setProcessEnvironment(env);
    mover.start(QStringLiteral("xdotool"),
                {"search", "--sync", "--name", "^Sonivane$", "windowmove", "300", "200"});
    ASSERT_TRUE(mover.waitForFinished(15000));
    ASSERT_EQ(mover.exitCode(), 0) << mover.readAllStandardError().data();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray s = p.settings();
            return s.contains("Left=300\n") && s.contains("Top=200\n");
        },
        10000))
        << p.settings().data();

    // Ended from outside, as a crashed server or a logout ends it; SIGTERM leaves no lock
    // file behind in /tmp.
    xserver.terminate();
    ASSERT_TRUE(xserver.waitForFinished(10000));
    EXPECT_TRUE(p.proc.waitForFinished(30000)) << "the program outlived its display";
    const QByteArray settings = p.settings();
    EXPECT_TRUE(settings.contains("Path=" + QFile::encodeName(music.path()) + "\n"))
        << settings.data();
    EXPECT_TRUE(settings.contains("Left=300\n")) << settings.data();
    EXPECT_TRUE(settings.contains("Top=200\n")) << settings.data();
}

// The folder is on a share that stops answering: both analysis threads wait in a read of
// its long files. The end (SIGTERM closes the window as Close does) saves the settings and
// the heard marks of the files that played, and the process is gone while the share still
// does not answer.
TEST(Program, AHungShareHoldsNeitherTheEndNorWhatItSaves) {
    QTemporaryDir source, mount, control, cache, state;
    // The short files play (their bytes lie before the hold); the analysis reads into the
    // long ones and waits.
    for (const auto& [name, seconds] : {std::pair{"a.wav", 0.5}, std::pair{"b-long.wav", 5.0},
                                        std::pair{"c-long.wav", 5.0}, std::pair{"d.wav", 0.5}})
        MakeTone(source.path(), QString::fromLatin1(name), seconds);
    const QString holdFile = control.filePath(QStringLiteral("hold"));
    ReadHold hold(holdFile);
    SlowMount slow(source.path(), mount.path(), 0, 0, -1, holdFile, 200000);
    if (!hold.Made() || !slow.Mounted())
        GTEST_SKIP() << "needs FUSE (root and /dev/fuse)";
    const QString a = mount.filePath(QStringLiteral("a.wav"));
    const QString d = mount.filePath(QStringLiteral("d.wav"));
    Program p({a, d}, {QStringLiteral("XDG_CACHE_HOME=") + cache.path(),
                       QStringLiteral("XDG_STATE_HOME=") + state.path()});
    EXPECT_TRUE(QTest::qWaitFor([&] { return hold.Held() >= 2; }, 30000)) << hold.Held();
    QTest::qWait(3000); // not a measure: both short files play meanwhile
    qint64 took = 0;
    EXPECT_EQ(p.EndWith(SIGTERM, &took), 0);
    EXPECT_TRUE(hold.Holding()) << "the program ended only once the share answered";
    std::fprintf(stderr, "[ figures  ] ended %lld ms after SIGTERM\n",
                 static_cast<long long>(took));
    EXPECT_TRUE(p.settings().contains("Path=" + QFile::encodeName(mount.path()) + "\n"))
        << p.settings().data();
    sonivane::HeardMarks marks(QFile::encodeName(state.path() + "/sonivane").toStdString());
    marks.Load();
    for (const QString& played : {a, d}) {
        const std::optional<sonivane::FileKey> key =
            sonivane::StatFileKey(QFile::encodeName(played).toStdString());
        ASSERT_TRUE(key);
        EXPECT_TRUE(marks.Contains(*key)) << played.toStdString();
    }
}
