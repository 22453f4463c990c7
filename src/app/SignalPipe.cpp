#include "app/SignalPipe.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace sonivane {

namespace {

// The handler's only way to the pipe: a signal handler gets no argument of ours. Set
// while a SignalPipe lives; read inside the handler, hence lock-free atomic.
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a signal that will be seen; nothing else to do.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = errno;
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    gWriteFd.store(writeFd_);
    notifier_ = new QSocketNotifier(readFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readPipe(); });
    for (const int s : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = OnSignal;
        ::sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction old {};
        if (::sigaction(s, &action, &old) != 0) {
            error_ = errno;
            continue;
        }
        installed_.push_back(s);
        previous_.push_back(old);
    }
}

SignalPipe::~SignalPipe() {
    for (size_t i = 0; i < installed_.size(); ++i)
        ::sigaction(installed_[i], &previous_[i], nullptr);
    gWriteFd.store(-1);
    delete notifier_;
    if (readFd_ >= 0)
        ::close(readFd_);
    if (writeFd_ >= 0)
        ::close(writeFd_);
}

void SignalPipe::readPipe() {
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT received(bytes[i]);
}

} // namespace sonivane
