/*
 * Helpers the benchmarks share for driving the real window: writing its settings file, building a
 * harness with the live drive list and input state, showing and activating it, finding a file in
 * its list and typing keys into the focused widget. Memory and CPU figures come from
 * /proc/self/status and getrusage. A BenchWindow's deleter prints the scripted dialogs' warnings
 * before the harness is deleted, because the dialogs go with the window.
 */
#include "BenchWindow.h"

#include "main_window/FileList.h"
#include "platform/desktop/LiveInputState.h"
#include "platform/desktop/MountedVolumes.h"
#include "platform/files/NativePath.h"

#include <QApplication>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace sonivane::bench {

namespace {

// Reads the number on a line such as "VmRSS:   51234 kB"; std::stol skips the leading blanks and
// stops at the space before "kB". When no line starts with the key and its colon, the result is
// -1.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

} // namespace

// One CopyMoveToPath line is written per slot, in the map's key order: {{3, "/d/moved"}} gives the
// line CopyMoveToPath3=/d/moved. The result is the stream's state after closing, so a file that
// could not be opened or written gives false.
bool WriteSettings(const QString& appFolder, const QString& path,
                   const std::map<int, QString>& slots) {
    std::ofstream out(toNative(appFolder + QStringLiteral("/Sonivane.ini")).toStdString());
    out << "[Settings]\nPath=" << toNative(path).toStdString() << "\n";
    for (const auto& [slot, folder] : slots)
        out << "CopyMoveToPath" << slot << "=" << toNative(folder).toStdString() << "\n";
    out.close();
    return bool(out);
}

void WarningsToStderr::operator()(test::WindowHarness* h) const {
    // The window owns the dialogs: once it is gone, so are they.
    if (h && h->window && h->dialogs)
        for (const QString& text : h->dialogs->warnings)
            std::fprintf(stderr, "warning: %s\n", text.toLocal8Bit().constData());
    delete h;
}

BenchWindow MakeWindow(const QString& appFolder) {
    BenchWindow b(new test::WindowHarness(QString(), false, appFolder, [](frmMainServices& s) {
        s.volumes = std::make_unique<MountedVolumes>();
        s.input = std::make_unique<LiveInputState>();
    }));
    // They were the harness's scripted ones, replaced above.
    b->volumes = nullptr;
    b->input = nullptr;
    return b;
}

bool ShowAndActivate(frmMain& w) {
    w.show();
    w.activateWindow();
    // Both waits have to succeed; if the window is never exposed, the wait for it to become active
    // does not run.
    return QTest::qWaitForWindowExposed(&w) && QTest::qWaitForWindowActive(&w);
}

// A linear search by exact name over the file list's entries; -1 when the name is not listed.
int IndexOf(frmMain& w, const QString& name) {
    for (int i = 0; i < w.File1->ListCount(); ++i)
        if (w.File1->List(i) == name)
            return i;
    return -1;
}

void TypeKey(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyPress(focus, key);
    QTest::keyRelease(focus, key);
}

long ResidentKb() {
    return StatusKb("VmRSS");
}
long PeakResidentKb() {
    return StatusKb("VmHWM");
}

// -1 when getrusage fails; otherwise seconds and microseconds of user and system time are added
// into one figure.
double CpuSeconds() {
    rusage u{};
    if (::getrusage(RUSAGE_SELF, &u) != 0)
        return -1;
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

} // namespace sonivane::bench
