#pragma once

#include <QObject>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace sonivane {

// Turns POSIX signals into a Qt signal on the thread that made this object. The signal
// handler only writes the signal's number to a pipe (async-signal-safe); a
// QSocketNotifier on the pipe's other end emits received() from the event loop. One
// object at a time; the old handlers come back when it is destroyed.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalPipe() override;
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // False when the pipe or a handler could not be set up (errno in error()).
    bool ok() const { return error_ == 0; }
    int error() const { return error_; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    int readFd_ = -1;
    int writeFd_ = -1;
    int error_ = 0;
    std::vector<int> installed_;
    std::vector<struct sigaction> previous_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace sonivane
