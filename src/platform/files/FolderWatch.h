#pragma once

#include "platform/files/FileError.h"
#include "platform/posix/UniqueFd.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;
class QTimer;

namespace sonivane {

// Tells when the entries of one folder change: a file written and closed, made, removed,
// renamed in or out, or changed in its attributes, and the folder itself removed or
// moved. Through inotify, on the thread that makes it. A burst is told once, at most once
// per interval: a recorder writing a take must not have the folder read again and again,
// nor a program writing other files there (a filter names the entries that count).
class FolderWatch : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultIntervalMs = 400;
    // Whether a change of the entry of that name (native bytes) counts; none: all do. The
    // folder's own changes always count, its subfolders' never.
    using NameFilter = std::function<bool(const QByteArray& name)>;
    explicit FolderWatch(QObject* parent = nullptr, NameFilter filter = {},
                         int intervalMs = kDefaultIntervalMs);
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` in place of the one watched so far. On an error (no inotify, the
    // user's limit of watches reached, the folder gone) nothing is watched.
    FileResult Watch(const QString& folder);
    void Stop();
    // The folder watched; empty when none is.
    QString Folder() const { return folder_; }

Q_SIGNALS:
    void Changed();

private:
    void ReadEvents();

    NameFilter filter_;
    UniqueFd fd_;
    int watch_ = -1;
    QString folder_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* interval_ = nullptr;
};

} // namespace sonivane
