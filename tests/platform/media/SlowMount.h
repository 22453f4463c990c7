#pragma once

// A folder seen through tests/platform/media/SlowFs.cpp, which sleeps before every read
// and can fail the reads of a bad region.
#include "support/TestFiles.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace sonivane::test {

class SlowMount {
public:
    // failFrom: reads that touch the 64 KiB from this byte of a file fail with EIO; -1: none.
    SlowMount(const QString& source, const QString& mountPoint, int microsecondsPerRead,
              int bytesPerSecond, long long failFrom = -1)
        : mountPoint_(mountPoint) {
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList args{source, mountPoint, QString::number(microsecondsPerRead),
                         QString::number(bytesPerSecond)};
        if (failFrom >= 0)
            args << QString::number(failFrom);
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

} // namespace sonivane::test
