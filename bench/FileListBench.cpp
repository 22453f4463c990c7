// Lists folders of 10,000 and 100,000 sound files into the file list (read, filter,
// sort, show) and prints the time each takes.
#include "analysis/Analyzer.h"
#include "main_window/FileList.h"
#include "platform/files/NativePath.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool makeFolder(const QString& path, int files) {
    const QByteArray dir = QFile::encodeName(path);
    for (int i = 0; i < files; ++i) {
        // Mixed case, numbers and other files, as a recorder's folder has.
        const char* ext = i % 10 == 0 ? ".txt" : (i % 3 == 0 ? ".MP3" : ".wav");
        const QByteArray name = dir + "/take_" + QByteArray::number(i) + ext;
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::printf("%-34s %10s %10s %10s\n", "file list", "min ms", "median ms", "max ms");
    for (const int count : {10000, 100000}) {
        QTemporaryDir dir;
        if (!makeFolder(dir.path(), count)) {
            std::fprintf(stderr, "cannot make the folder\n");
            return 1;
        }
        sonivane::FileList list(nullptr);
        list.resize(480, 230);
        list.show();
        std::vector<double> ms;
        for (int run = 0; run < 7; ++run) {
            list.setPath(QStringLiteral("/"));
            QApplication::processEvents();
            QElapsedTimer t;
            t.start();
            list.setPath(dir.path());
            QApplication::processEvents(); // the view lays out and paints the first rows
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        char label[64];
        std::snprintf(label, sizeof label, "%d files (%d listed)", count, list.ListCount());
        std::printf("%-34s %10.1f %10.1f %10.1f\n", label, ms.front(), ms[ms.size() / 2],
                    ms.back());
        // What the window does once a folder is listed (and after a re-read, once the user
        // pauses): the list's paths handed to the analysis, on the window's thread. The
        // files here are empty: their analysis fails at once.
        QTemporaryDir cache;
        sonivane::Analyzer analyzer(cache.path().toStdString(), cache.path().toStdString(), {});
        std::vector<double> handOver;
        for (int run = 0; run < 7; ++run) {
            QElapsedTimer t;
            t.start();
            const std::string folder = sonivane::toNative(list.Path()).toStdString() + '/';
            std::vector<std::string> paths;
            paths.reserve(size_t(list.ListCount()));
            for (int i = 0; i < list.ListCount(); ++i)
                paths.push_back(folder + sonivane::toNative(list.List(i)).toStdString());
            analyzer.SetFolder(std::move(paths), 0);
            handOver.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(handOver.begin(), handOver.end());
        std::printf("%-34s %10.1f %10.1f %10.1f\n", "  handed to the analysis", handOver.front(),
                    handOver[handOver.size() / 2], handOver.back());
    }
    return 0;
}
