#pragma once

// A folder seen through tests/platform/media/SlowFs.cpp, which sleeps before every read,
// can fail the reads of a bad region and can hold reads as a share that stopped answering.
#include "support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sonivane::test {

class SlowMount {
public:
    // failFrom: reads that touch the 64 KiB from this byte of a file fail with EIO; -1: none.
    // holdFile: while it exists, reads of the bytes from holdFrom on wait (see ReadHold).
    SlowMount(const QString& source, const QString& mountPoint, int microsecondsPerRead,
              int bytesPerSecond, long long failFrom = -1, const QString& holdFile = {},
              long long holdFrom = 0)
        : mountPoint_(mountPoint) {
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args{source, mountPoint, QString::number(microsecondsPerRead),
                         QString::number(bytesPerSecond)};
        if (failFrom >= 0 || !holdFile.isEmpty())
            args << QString::number(failFrom);
        if (!holdFile.isEmpty())
            args << holdFile << QString::number(holdFrom);
        proc_.start(QStringLiteral(SONIVANE_SLOWFS), args);
        proc_.waitForStarted(5000);
        const auto mounted = [&] {
            struct stat mp {
            }, parent{};
            return ::stat(QFile::encodeName(mountPoint).constData(), &mp) == 0 &&
                   ::stat(QFile::encodeName(mountPoint + "/..").constData(), &parent) == 0 &&
                   mp.st_dev != parent.st_dev;
        };
        for (int i = 0; i < 500 && !mounted() && proc_.state() == QProcess::Running; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mounted_ = mounted();
    }
    ~SlowMount() {
        proc_.terminate(); // unmounts
        if (!proc_.waitForFinished(5000)) {
            Run("umount", {"-l", mountPoint_});
            proc_.kill();
            proc_.waitForFinished(2000);
        }
    }
    SlowMount(const SlowMount&) = delete;
    SlowMount& operator=(const SlowMount&) = delete;
    bool Mounted() const { return mounted_; }

private:
    QString mountPoint_;
    QProcess proc_;
    bool mounted_ = false;
};

// The hold file of a SlowMount: made at once, so that reads past its offset wait from the
// start, and removed by Release, by the destructor, or at the latest after `limit`, so that
// a fault under test fails its test rather than hanging it.
class ReadHold {
public:
    explicit ReadHold(const QString& path, std::chrono::seconds limit = std::chrono::seconds(45))
        : path_(QFile::encodeName(path).toStdString()) {
        made_ = WriteBytes(QByteArray::fromStdString(path_), QByteArray());
        guard_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!released_.wait_for(lock, limit, [this] { return done_; }))
                ::unlink(path_.c_str());
        });
    }
    ~ReadHold() {
        Release();
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_all();
        guard_.join();
    }
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;

    bool Made() const { return made_; }
    // Reads are held: neither released nor given up on by the guard.
    bool Holding() const {
        struct stat st {};
        return ::stat(path_.c_str(), &st) == 0;
    }
    // Reads held so far (each says so once).
    int Held() const { return int(ReadBytes(QByteArray::fromStdString(path_)).count('\n')); }
    void Release() { ::unlink(path_.c_str()); }

private:
    std::string path_;
    bool made_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false; // under mutex_
    std::thread guard_;
};

} // namespace sonivane::test
