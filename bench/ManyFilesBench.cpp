// Thousands of files dropped on the window, or named on the command line: from the drop
// (or from the window's making) to its first paint with the files selected, to the play
// command of the first file, and to its first loud sample at the sink.
//
//   many_files_bench short.wav [--runs N]
#include "BenchWindow.h"
#include "MonitorRecorder.h"
#include "main_window/FileList.h"
#include "main_window/frmMain.h"
#include "platform/files/FileUris.h"
#include "platform/files/NativePath.h"

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace sonivane;
using namespace sonivane::bench;
using namespace std::chrono_literals;
using Clock = MonitorRecorder::Clock;

namespace {

// Turns a clock interval into fractional milliseconds; for example, 1,500 microseconds gives 1.5.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Notes when a widget paints with a selection in the file list.
class PaintWatch : public QObject {
public:
    // Only a reference to the list is held, so the list must outlive this watcher.
    PaintWatch(QWidget* widget, const FileList& list) : list_(list) {
        widget->installEventFilter(this);
    }
    std::optional<Clock::time_point> painted;

protected:
    // Keeps the time of the first paint seen while the list has at least one entry selected. Later
    // paints leave it unchanged, and returning false lets the widget still handle every event.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && !painted && list_.SelectedCount() > 0)
            painted = Clock::now();
        return false;
    }

private:
    const FileList& list_;
};

// Milliseconds after t0, with one entry per successful run. Failed counts the runs dropped for a
// timeout, for no loud sample, or for playback not running.
struct Series {
    std::vector<double> paint, play, sound;
    int failed = 0;
};

// Taken by value, so sorting leaves the caller's series in run order. The median is element
// size/2, which is index 2 of five runs and the upper middle for an even count.
void Print(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%-44s %10s\n", what, "none");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-44s %10.1f %10.1f %10.1f\n", what, ms.front(), ms[ms.size() / 2], ms.back());
}

// Until the first file's play has started (its caption is set as the open goes out) and
// the list has painted it selected; then its first loud sample.
void WaitForPlayAndPaint(frmMain& w, PaintWatch& watch, Clock::time_point t0, Series& s,
                         MonitorRecorder& rec) {
    std::optional<Clock::time_point> played;
    // Only the first title change after t0 stands for the play command, so later changes cannot
    // move the time.
    const QMetaObject::Connection caption = QObject::connect(&w, &QWidget::windowTitleChanged, [&] {
        if (!played)
            played = Clock::now();
    });
    // Events are pumped in 5 ms slices until both times are known or 60 s have passed.
    const auto deadline = Clock::now() + 60s;
    while ((!played || !watch.painted) && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // The lambda captures the local played by reference, so it must be disconnected before
    // returning.
    QObject::disconnect(caption);
    // The recorder is given up to 3 s to report a loud sample. The state is read before the stop,
    // so a run counts only if playback was still on.
    const auto loud = rec.Loud(3s);
    const bool playing = w.State() == PlaybackState::Playing;
    // Stopping here keeps the sink quiet for the next run's wait for silence.
    w.cmdStop_Click();
    // A run is dropped whole if any check fails, so the three series always have the same length.
    if (!played || !watch.painted || !loud || !playing) {
        ++s.failed;
        return;
    }
    s.paint.push_back(Ms(*watch.painted - t0));
    s.play.push_back(Ms(*played - t0));
    s.sound.push_back(Ms(loud->sample - t0));
}

void TimeDrop(MonitorRecorder& rec, const QString& appFolder, const QString& emptyFolder,
              const QStringList& paths, Series& s) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), FileUriList(paths));
    const std::unique_ptr<test::WindowHarness> h =
        std::make_unique<test::WindowHarness>(emptyFolder, true, appFolder);
    frmMain& w = h->w();
    // The window opens on an empty folder and settles before t0, so its start-up is not counted in
    // the drop.
    QTest::qWait(200);
    PaintWatch watch(w.File1->viewport(), *w.File1);
    // Timing starts only after 150 ms of silence, waiting at most 5 s, so sound left from the
    // previous run cannot pass for the first loud sample.
    if (!rec.WaitForSilence(150ms, 5s)) {
        ++s.failed;
        return;
    }
    rec.Arm();
    const auto t0 = Clock::now();
    const QPointF at = w.File1->geometry().center();
    // A drag enter comes before the drop, as in a real drag. Both are delivered synchronously to
    // the window at the centre of the list.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    WaitForPlayAndPaint(w, watch, t0, s, rec);
}

void TimeStart(MonitorRecorder& rec, const QString& appFolder, const QString& folder,
               const QStringList& names, Series& s) {
    if (!rec.WaitForSilence(150ms, 5s)) {
        ++s.failed;
        return;
    }
    rec.Arm();
    const auto t0 = Clock::now();
    // Here t0 comes before the window is made, so its construction, with the start folder and
    // names given through the services hook, is part of the measured time.
    const std::unique_ptr<test::WindowHarness> h = std::make_unique<test::WindowHarness>(
        QString(), false, appFolder, [&](frmMainServices& services) {
            services.startFolder = folder;
            services.startFiles = names;
        });
    frmMain& w = h->w();
    PaintWatch watch(w.File1->viewport(), *w.File1);
    // The watch is installed before showing, so the first selected paint cannot be missed.
    w.show();
    WaitForPlayAndPaint(w, watch, t0, s, rec);
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: many_files_bench short.wav [--runs N]\n");
        return 2;
    }
    const QString tone = fromNative(argv[1]);
    int runs = 5;
    // --runs is read only when a value follows it. Values below 1, and text that atoi turns into
    // 0, become 1.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    MonitorRecorder rec;
    if (!rec.Start()) {
        std::fprintf(stderr, "cannot record the sink's monitor\n");
        return 1;
    }
    std::printf("%-44s %10s %10s %10s\n", "many files (ms after the drop or start)", "min",
                "median", "max");
    for (const int count : {5000, 10000}) {
        QTemporaryDir music, app1, empty;
        QStringList names, paths;
        for (int i = 0; i < count; ++i) {
            // Zero-padded to five digits, so 42 becomes take 00042.wav and the names sort in
            // numeric order.
            const QString name = QStringLiteral("take %1.wav").arg(i, 5, 10, QLatin1Char('0'));
            const QString path = music.path() + u'/' + name;
            // Hard links give thousands of names to the one tone without copying its data. Any
            // failure ends the bench.
            if (::link(toNative(tone).constData(), toNative(path).constData()) != 0) {
                std::fprintf(stderr, "cannot link %s: %s\n", toNative(path).constData(),
                             std::strerror(errno));
                return 1;
            }
            names.append(name);
            paths.append(path);
        }
        Series drop, start;
        // The drop and the start runs alternate, sharing the recorder and the app folder.
        for (int run = 0; run < runs; ++run) {
            TimeDrop(rec, app1.path(), empty.path(), paths, drop);
            TimeStart(rec, app1.path(), music.path(), names, start);
        }
        char label[96];
        for (const auto& [what, s] :
             {std::pair{"dropped", &drop}, std::pair{"named at start", &start}}) {
            std::snprintf(label, sizeof label, "%d files %s: painted selected", count, what);
            Print(label, s->paint);
            std::snprintf(label, sizeof label, "%d files %s: first file opened", count, what);
            Print(label, s->play);
            std::snprintf(label, sizeof label, "%d files %s: first sound", count, what);
            Print(label, s->sound);
            if (s->failed)
                std::printf("  (%d runs failed)\n", s->failed);
        }
    }
    return 0;
}
