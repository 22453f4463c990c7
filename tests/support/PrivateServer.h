#pragma once

// A private sound server for the tests that hang, kill or restart it: the rig's shared
// server is never touched. The parent test starts it and runs a child test pointed at
// it; the child signals, kills and restarts it through the functions below.
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <sys/types.h>

namespace sonivane::test {

inline const char* const kPrivateServerVariable = "SONIVANE_PRIVATE_RIG";

inline const char* const kRememberVariable = "SONIVANE_PRIVATE_RIG_REMEMBERS";

inline QString RigScript(const char* name) {
    return QStringLiteral(SONIVANE_RIG_SCRIPTS "/") + QLatin1String(name);
}

// Whether the tests run against the PipeWire rig (ctest says so); else PulseAudio.
inline bool OnPipeWire() {
    return qEnvironmentVariable("SONIVANE_RIG_SERVER") == QLatin1String("pipewire");
}

// The rig script that starts or stops a server of the kind the tests run against.
inline QString StartScript() {
    return RigScript(OnPipeWire() ? "pipewire-start.sh" : "pulse-start.sh");
}
inline QString StopScript() {
    return RigScript(OnPipeWire() ? "pipewire-stop.sh" : "pulse-stop.sh");
}

// Starts a server in `dir`; `remember`: it keeps each stream's level for the next stream
// of the same program, as a desktop's server does.
inline bool StartServer(const QString& dir, bool remember) {
    QStringList args;
    if (remember)
        args << QStringLiteral("--remember");
    return Run(StartScript(), args << dir);
}

// The process id of the server started in `dir`, or 0.
inline pid_t ServerPid(const QString& dir) {
    QFile file(dir + QStringLiteral("/runtime/pulse/pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(file.readAll().trimmed().toInt());
}

inline bool SignalServer(const QString& dir, int signal) {
    const pid_t pid = ServerPid(dir);
    return pid > 0 && ::kill(pid, signal) == 0;
}

// Which levels a private server keeps.
enum class Levels {
    Forgotten,  // every stream starts at the server's default, as on the shared rig
    Remembered, // a stream starts at the level its program's last stream had
};

// In the parent test: a server of its own, of the rig's kind, for the life of this object.
class PrivateServer {
public:
    explicit PrivateServer(Levels levels = Levels::Forgotten)
        : remember_(levels == Levels::Remembered) {
        started_ = dir_.isValid() && StartServer(dir_.path(), remember_);
    }
    ~PrivateServer() {
        // A stopped server would keep its SIGTERM pending.
        (void)SignalServer(dir_.path(), SIGCONT);
        (void)Run(StopScript(), {dir_.path()});
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool Started() const { return started_; }
    // Holds the server: it keeps accepting connections and answers none.
    bool Hang() { return SignalServer(dir_.path(), SIGSTOP); }
    // Stops it for good, and starts a new one on the same socket.
    bool Kill() { return Run(StopScript(), {dir_.path()}); }
    bool Restart() { return StartServer(dir_.path(), remember_); }
    // Its socket, as PULSE_SERVER names it.
    QString Address() const {
        return QStringLiteral("unix:") + dir_.path() + QStringLiteral("/native");
    }
    // The environment that points a child test at this server.
    QStringList Environment() const {
        QStringList env{QStringLiteral("PULSE_SERVER=") + Address(),
                        QLatin1String(kPrivateServerVariable) + u'=' + dir_.path()};
        if (remember_)
            env << QLatin1String(kRememberVariable) + QStringLiteral("=1");
        return env;
    }

private:
    QTemporaryDir dir_;
    bool remember_ = false;
    bool started_ = false;
};

// In the child test: the parent's server.
inline QString PrivateServerDir() {
    return qEnvironmentVariable(kPrivateServerVariable);
}
inline bool HangServer() {
    return SignalServer(PrivateServerDir(), SIGSTOP);
}
inline bool ResumeServer() {
    return SignalServer(PrivateServerDir(), SIGCONT);
}
inline bool KillServer() {
    return Run(StopScript(), {PrivateServerDir()});
}
// Starts a new server on the same socket.
inline bool RestartServer() {
    return StartServer(PrivateServerDir(), qEnvironmentVariableIsSet(kRememberVariable));
}

} // namespace sonivane::test
