// The real, built program as a user starts it: its exit on a signal, its output on
// stderr, its --version.
#include "support/TestFiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

using namespace sonivane::test;

namespace {

// Streams playing on the rig's sound server.
int PlayingStreams() {
    QByteArray out;
    if (!Run(QStringLiteral("pactl"), {"list", "short", "sink-inputs"}, &out))
        return -1;
    return int(out.count('\n'));
}

// The program started on the offscreen platform with its settings in a folder of
// its own.
class Program {
public:
    explicit Program(const QStringList& args, const QStringList& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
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
    int EndWith(int signalNumber) {
        ::kill(pid_t(proc.processId()), signalNumber);
        if (!proc.waitForFinished(30000))
            return -1;
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    QByteArray settings() const {
        return ReadBytes(QFile::encodeName(config.path() + "/sonivane/Sonivane.ini"));
    }
    QByteArray stderrText() { return proc.readAllStandardError(); }

    QTemporaryDir config;
    QProcess proc;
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
