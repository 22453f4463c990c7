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

inline QString RigScript(const char* name) {
    return QStringLiteral(SONIVANE_RIG_SCRIPTS "/") + QLatin1String(name);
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

// In the parent test: a server of its own for the life of this object.
class PrivateServer {
public:
    PrivateServer() {
        started_ = dir_.isValid() && Run(RigScript("pulse-start.sh"), {dir_.path()});
    }
    ~PrivateServer() {
        // A stopped server would keep its SIGTERM pending.
        (void)SignalServer(dir_.path(), SIGCONT);
        (void)Run(RigScript("pulse-stop.sh"), {dir_.path()});
    }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    bool Started() const { return started_; }
    // Holds the server: it keeps accepting connections and answers none.
    bool Hang() { return SignalServer(dir_.path(), SIGSTOP); }
    // Stops it for good, and starts a new one on the same socket.
    bool Kill() { return Run(RigScript("pulse-stop.sh"), {dir_.path()}); }
    bool Restart() { return Run(RigScript("pulse-start.sh"), {dir_.path()}); }
    // Its socket, as PULSE_SERVER names it.
    QString Address() const {
        return QStringLiteral("unix:") + dir_.path() + QStringLiteral("/native");
    }
    // The environment that points a child test at this server.
    QStringList Environment() const {
        return {QStringLiteral("PULSE_SERVER=") + Address(),
                QLatin1String(kPrivateServerVariable) + u'=' + dir_.path()};
    }

private:
    QTemporaryDir dir_;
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
    return Run(RigScript("pulse-stop.sh"), {PrivateServerDir()});
}
// Starts a new server on the same socket.
inline bool RestartServer() {
    return Run(RigScript("pulse-start.sh"), {PrivateServerDir()});
}

} // namespace sonivane::test
