#include "platform/files/FolderWatch.h"

#include "platform/files/NativePath.h"
#include "platform/log/LogCategories.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace sonivane {

namespace {

// No IN_MODIFY: a file being written is told once, when it is closed.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                  IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;

} // namespace

FolderWatch::FolderWatch(QObject* parent, NameFilter filter, int intervalMs)
    : QObject(parent), filter_(std::move(filter)), interval_(new QTimer(this)) {
    interval_->setSingleShot(true);
    interval_->setInterval(intervalMs);
    connect(interval_, &QTimer::timeout, this, [this] { Q_EMIT Changed(); });
}

FolderWatch::~FolderWatch() {
    // The notifier lets go of the descriptor before it is closed.
    delete notifier_;
}

FileResult FolderWatch::Watch(const QString& folder) {
    Stop();
    const QByteArray native = toNative(folder);
    if (!fd_) {
        UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd)
            return SystemFailure(errno, "watch", native);
        fd_ = std::move(fd);
        notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
    }
    const int watch = ::inotify_add_watch(fd_.get(), native.constData(), kEvents);
    if (watch < 0)
        return SystemFailure(errno, "watch", native);
    watch_ = watch;
    folder_ = folder;
    return {};
}

void FolderWatch::Stop() {
    // EINVAL only: the kernel dropped the watch already, with its folder.
    if (watch_ >= 0 && ::inotify_rm_watch(fd_.get(), watch_) != 0 && errno != EINVAL)
        qCWarning(lcFiles, "cannot stop watching '%s': %s", toNative(folder_).constData(),
                  std::strerror(errno));
    watch_ = -1;
    folder_.clear();
    interval_->stop();
}

void FolderWatch::ReadEvents() {
    alignas(inotify_event) char buffer[4096 + sizeof(inotify_event) + NAME_MAX + 1];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // Never read again, rather than spin on a descriptor that keeps failing.
            qCWarning(lcFiles, "cannot read the folder watch of '%s': %s",
                      toNative(folder_).constData(), std::strerror(errno));
            notifier_->setEnabled(false);
        }
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event event{};
            std::memcpy(&event, buffer + at, sizeof event);
            // Events of a folder watched before may still be queued.
            if (event.mask & IN_Q_OVERFLOW)
                changed = true;
            else if (event.wd == watch_ && !(event.mask & IN_ISDIR))
                changed = changed || event.len == 0 || !filter_ ||
                          filter_(QByteArray(buffer + at + sizeof(inotify_event)));
            if (event.wd == watch_ && (event.mask & IN_IGNORED))
                watch_ = -1;
            at += ssize_t(sizeof(inotify_event) + event.len);
        }
    }
    // What comes while the interval runs is read at its end with the rest.
    if (changed && !interval_->isActive())
        interval_->start();
}

} // namespace sonivane
