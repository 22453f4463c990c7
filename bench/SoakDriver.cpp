// Soak: moves every file of SOURCE to TARGET one by one with key "3" through the real
// window while each next file plays, and reports resident memory along the way.
//   soak_driver SOURCE TARGET [--rss-bound-mb MB]
// Exit code 0 when every move took one file and played the next, and memory stayed
// within the bound (0: report only).
#include "BenchWindow.h"
#include "main_window/FileList.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace sonivane;
using namespace sonivane::bench;

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--rss-bound-mb")) {
        std::fprintf(stderr, "usage: %s SOURCE TARGET [--rss-bound-mb MB]\n", argv[0]);
        return 2;
    }
    const long boundKb = argc == 5 ? std::atol(argv[4]) * 1024 : 10 * 1024;
    QApplication app(argc, argv);
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString target = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir appFolder;
    if (!appFolder.isValid() || !WriteSettings(appFolder.path(), source, {{3, target}}))
        return 1;
    BenchWindow b = MakeWindow(appFolder.path());
    frmMain& w = b->w();
    if (!ShowAndActivate(w) || w.File1->Path() != source) {
        std::fprintf(stderr, "the window did not come up on %s\n", argv[1]);
        return 1;
    }
    const int total = w.File1->ListCount();
    std::printf("%d files listed; resident memory at start %.1f MB\n", total,
                double(ResidentKb()) / 1024);
    b->clickFile(0);
    if (QApplication::focusWidget() != w.File1) {
        std::fprintf(stderr, "the file list has not got the focus\n");
        return 1;
    }

    constexpr int kWarmUp = 20; // caches and the first allocations settle
    long warmKb = ResidentKb();
    int failures = 0;
    for (int moved = 0; moved < total; ++moved) {
        if (moved == kWarmUp)
            warmKb = ResidentKb();
        const int before = w.File1->ListCount();
        TypeKey(Qt::Key_3);
        QTest::qWait(5); // the channel's notifications and the timer run in between
        const int after = w.File1->ListCount();
        bool ok = after == before - 1;
        // The item now at the playing one's place plays (the last one's predecessor at the end).
        if (ok && after > 0) {
            const int next = w.File1->ListIndex();
            ok =
                next >= 0 && w.windowTitle() == w.File1->List(next) + QStringLiteral(" - Sonivane");
        }
        if (!ok && ++failures <= 5)
            std::fprintf(stderr, "move %d: %d files listed before, %d after, title \"%s\"\n",
                         moved + 1, before, after, qPrintable(w.windowTitle()));
        if ((moved + 1) % 100 == 0)
            std::printf("%d moved, resident memory %.1f MB\n", moved + 1,
                        double(ResidentKb()) / 1024);
        std::fflush(stdout);
        if (after == before) // nothing moves any more
            break;
    }
    const long endKb = ResidentKb();
    const int warnings = int(b->dialogs->warnings.size());
    std::printf(
        "resident memory after %d moves %.1f MB, after the first %d %.1f MB: grew by "
        "%.1f MB (bound %s)\n",
        total, double(endKb) / 1024, kWarmUp, double(warmKb) / 1024, double(endKb - warmKb) / 1024,
        boundKb > 0 ? qPrintable(QString::number(boundKb / 1024) + QStringLiteral(" MB")) : "none");
    std::printf("%d failed moves, %d warnings\n", failures, warnings);
    b->window->close();
    b->window.reset();
    const bool grew = boundKb > 0 && endKb - warmKb > boundKb;
    return failures == 0 && warnings == 0 && !grew ? 0 : 1;
}
