// Click to sound, side by side: the real window against the players a user would
// otherwise reach for, all recorded from the null sink's monitor in one run. Then the
// start-up with a folder of 10,000 files, and the load during a long playback (in a
// fresh process of its own).
//   click_latency_bench [--runs N] [--playback-seconds S]
#include "BenchWindow.h"
#include "MonitorRecorder.h"
#include "audition/AuditionStrip.h"
#include "audition/OverviewView.h"
#include "loudness/StartLoudness.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/media/OpenDecoder.h"
#include "platform/media/SideThread.h"

#include "platform/files/NativePath.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp, so each player started by TimePlayer gets this process's environment.
extern char** environ;

using namespace sonivane;
using namespace sonivane::bench;
using sonivane::test::Run;
using namespace std::chrono_literals;
using Clock = MonitorRecorder::Clock;

constexpr int kRecorderMs = 1; // the recorder's block, and so the null sink's

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Reads the 1, 5 and 15 minute load averages, printed beside the figures because the machine is
// shared; if the file cannot be read, zeros are printed.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", one, five, fifteen);
    return text;
}

// One row of the table: each sound's times in ms from its action, and the number of runs that
// stayed silent.
struct Figures {
    std::vector<double> ms;      // to the first loud sample
    std::vector<double> blockMs; // to the arrival of the block that holds it
    int failed = 0;
    // The two times come from the same sound: the first loud sample, and the arrival of the block
    // that carries it.
    void Add(const MonitorRecorder::Sound& s, Clock::time_point t0) {
        ms.push_back(Ms(s.sample - t0));
        blockMs.push_back(Ms(s.block - t0));
    }
    // The median is the element at size/2 of a sorted copy, so with 4 values it is the upper
    // middle one (index 2); -1 when empty, which every goal below treats as not met.
    double BlockMedian() const {
        if (blockMs.empty())
            return -1;
        auto v = blockMs;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double Median() const {
        if (ms.empty())
            return -1;
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    // -1 when no sound was recorded, like the medians.
    double Min() const { return ms.empty() ? -1 : *std::min_element(ms.begin(), ms.end()); }
    double Max() const { return ms.empty() ? -1 : *std::max_element(ms.begin(), ms.end()); }
};

// Starts a player with its output thrown away; the time taken is from just before the
// process is started to the first loud sample recorded.
bool TimePlayer(MonitorRecorder& rec, const std::vector<std::string>& args, Figures& out) {
    // The monitor has to be quiet first (150 ms, waiting at most 5 s), so that a tail left by the
    // previous run is not taken for this player's sound; a run that never gets quiet counts as
    // failed.
    if (!rec.WaitForSilence(150ms, 5s)) {
        ++out.failed;
        return false;
    }
    posix_spawn_file_actions_t fa;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        ++out.failed;
        return false;
    }
    // stdin, stdout and stderr of the player go to /dev/null, so its output does not mix with the
    // table.
    if (posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        ++out.failed;
        return false;
    }
    // The pointers borrow from the strings in args, which live until this function returns.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The recorder is armed before the clock is read and the process started, so the player's
    // first sample cannot arrive before the recorder is looking for it.
    rec.Arm();
    pid_t pid = -1;
    const auto t0 = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ++out.failed;
        return false;
    }
    // The player is terminated and reaped whether it sounded or not, so no process is left playing
    // into the next run.
    const auto at = rec.Loud(5s);
    int status = 0;
    if (::kill(pid, SIGTERM) != 0 || ::waitpid(pid, &status, 0) != pid)
        std::fprintf(stderr, "%s could not be stopped\n", argv[0]);
    if (!at) {
        ++out.failed;
        return false;
    }
    out.Add(*at, t0);
    return true;
}

// A click on item `name` of the window's file list: from the mouse press to the first
// loud sample; then the stop button, as a user would press it.
void TimeClick(MonitorRecorder& rec, test::WindowHarness& h, const QString& name, Figures& out) {
    // The same guard as TimePlayer's: the file must be in the list and the monitor quiet, or the
    // run counts as failed.
    frmMain& w = h.w();
    const int i = IndexOf(w, name);
    if (i < 0 || !rec.WaitForSilence(150ms, 5s)) {
        ++out.failed;
        return;
    }
    rec.Arm();
    const auto t0 = Clock::now();
    h.clickFile(i); // the window plays at the press
    const auto at = rec.Loud(3s);
    // The stop button is pressed even when nothing was heard, so the next run starts from a
    // stopped player.
    QTest::mouseClick(w.cmdStop, Qt::LeftButton);
    if (!at) {
        ++out.failed;
        return;
    }
    out.Add(*at, t0);
}

// A folder that is already there counts as made.
bool MakeDir(const QString& path) {
    return ::mkdir(toNative(path).constData(), 0755) == 0 || errno == EEXIST;
}

// Run 2 of "ten.wav" gives dir/fresh/r2-ten.wav, a folder named like the file it holds.
QString FreshFolder(const QString& dir, int run, const char* name) {
    return dir + QStringLiteral("/fresh/r%1-%2").arg(run).arg(QLatin1String(name));
}

// click() only when the box differs, so it toggles through the button as a user's press would and
// never toggles twice.
void SetMatching(frmMain& w, bool on) {
    if (w.chkMatchLoudness->isChecked() != on)
        w.chkMatchLoudness->click();
}

// Every file comes from sox and lame, and the first failure ends the chain of && with false. The
// sox lambda synthesises a sine of the given seconds, frequency and volume as 44.1 kHz 16-bit
// stereo; volume 0 gives a silent file.
bool MakeFiles(const QString& dir, int runs, int playbackSeconds) {
    const auto sox = [](const QString& out, const QString& seconds, const QString& freq,
                        const QString& vol) {
        return Run(QStringLiteral("sox"),
                   {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), out, QStringLiteral("synth"), seconds,
                    QStringLiteral("sine"), freq, QStringLiteral("vol"), vol});
    };
    const auto lame = [](const QStringList& opts, const QString& in, const QString& out) {
        return Run(QStringLiteral("lame"),
                   QStringList{QStringLiteral("--quiet")} + opts + QStringList{in, out});
    };
    const QString click = dir + QStringLiteral("/click");
    const QString move = dir + QStringLiteral("/move");
    const QString longDir = dir + QStringLiteral("/long");
    for (const QString& d : {click, move, longDir, dir + QStringLiteral("/moved")})
        if (!MakeDir(d))
            return false;
    bool ok = sox(click + QStringLiteral("/tone.wav"), QStringLiteral("1"), QStringLiteral("440"),
                  QStringLiteral("0.5")) &&
              lame({QStringLiteral("-b"), QStringLiteral("128")},
                   click + QStringLiteral("/tone.wav"), click + QStringLiteral("/tone-cbr.mp3")) &&
              lame({QStringLiteral("-V"), QStringLiteral("2")}, click + QStringLiteral("/tone.wav"),
                   click + QStringLiteral("/tone-vbr.mp3"));
    // Pairs: a silent file to move away, and a loud one of another pitch that plays next.
    for (int r = 0; ok && r < runs; ++r) {
        // The number is padded to three digits: run 7 gives move/m007a.wav (silent) and
        // move/m007b.wav (loud).
        const QString stem = move + QStringLiteral("/m%1").arg(r, 3, 10, QLatin1Char('0'));
        ok = sox(stem + QStringLiteral("a.wav"), QStringLiteral("1"), QStringLiteral("440"),
                 QStringLiteral("0")) &&
             sox(stem + QStringLiteral("b.wav"), QStringLiteral("1"), QStringLiteral("660"),
                 QStringLiteral("0.5"));
    }
    // Files no analysis has seen, one folder each: a click on them measures their start.
    const QString fresh = dir + QStringLiteral("/fresh");
    ok = ok && MakeDir(fresh) &&
         sox(fresh + QStringLiteral("/ten.wav"), QStringLiteral("10"), QStringLiteral("440"),
             QStringLiteral("0.5")) &&
         lame({QStringLiteral("-b"), QStringLiteral("128")}, fresh + QStringLiteral("/ten.wav"),
              fresh + QStringLiteral("/ten-cbr.mp3")) &&
         lame({QStringLiteral("-V"), QStringLiteral("2")}, fresh + QStringLiteral("/ten.wav"),
              fresh + QStringLiteral("/ten-vbr.mp3"));
    for (int r = 0; ok && r < runs; ++r) {
        for (const char* name : {"ten.wav", "ten-cbr.mp3", "ten-vbr.mp3"}) {
            const QString d = FreshFolder(dir, r, name);
            ok = MakeDir(d) &&
                 QFile::copy(fresh + u'/' + QLatin1String(name), d + u'/' + QLatin1String(name));
        }
    }
    // Silent for 20 s, then a tone: a skim from the silence into it is heard at once.
    const QString skim = dir + QStringLiteral("/skim");
    // "pad 20 0" puts 20 s of silence before the 10 s tone, so the file runs 30 s; the FLAC and
    // MP3 are converted from that WAV.
    ok = ok && MakeDir(skim) &&
         Run(QStringLiteral("sox"),
             {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
              QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
              skim + QStringLiteral("/skim.wav"), QStringLiteral("synth"), QStringLiteral("10"),
              QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
              QStringLiteral("0.5"), QStringLiteral("pad"), QStringLiteral("20"),
              QStringLiteral("0")}) &&
         Run(QStringLiteral("sox"),
             {skim + QStringLiteral("/skim.wav"), skim + QStringLiteral("/skim.flac")}) &&
         lame({QStringLiteral("-b"), QStringLiteral("128")}, skim + QStringLiteral("/skim.wav"),
              skim + QStringLiteral("/skim.mp3"));
    const QString longWav = dir + QStringLiteral("/long.wav");
    // The tone lasts playbackSeconds + 15 s, outlasting the measured playback and the waits before
    // it. The WAV stays in dir itself, so the long folder holds only the VBR MP3, which Playback
    // checks by expecting exactly one listed file.
    ok = ok &&
         sox(longWav, QString::number(playbackSeconds + 15), QStringLiteral("440"),
             QStringLiteral("0.5")) &&
         lame({QStringLiteral("-V"), QStringLiteral("2")}, longWav,
              longDir + QStringLiteral("/long-vbr.mp3"));
    return ok;
}

// Empty files with the names a recorder's folder has; listing never reads them.
bool MakeBigFolder(const QString& dir, int files) {
    // Every tenth name is .txt, of the rest each one divisible by 3 is .MP3 and the others .wav: i
    // = 0 gives take_0.txt, i = 3 take_3.MP3, i = 4 take_4.wav. O_CREAT without O_TRUNC leaves
    // files from an earlier run as they are.
    if (!MakeDir(dir))
        return false;
    for (int i = 0; i < files; ++i) {
        const char* ext = i % 10 == 0 ? ".txt" : (i % 3 == 0 ? ".MP3" : ".wav");
        const QByteArray name = toNative(dir) + "/take_" + QByteArray::number(i) + ext;
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0 || ::close(fd) != 0)
            return false;
    }
    return true;
}

// `ours`: Sonivane's figures on the same file (null: this is Sonivane's row).
void PrintRow(const char* player, const char* file, const Figures& f, const Figures* ours) {
    // Columns: min, median and max of the first loud sample, the count of sounds, and the block
    // median.
    std::printf("%-22s %-9s %7.1f %7.1f %7.1f %4zu %9.1f", player, file, f.Min(), f.Median(),
                f.Max(), f.ms.size(), f.BlockMedian());
    // The ratio is printed only for another player's row and only when both block medians are
    // positive; e.g. 42.0 ms against Sonivane's 14.0 ms prints 3.0.
    if (ours && ours->BlockMedian() > 0 && f.BlockMedian() > 0)
        std::printf(" %7.1f", f.BlockMedian() / ours->BlockMedian());
    else
        std::printf(" %7s", "");
    if (f.failed)
        std::printf("  (%d runs without sound)", f.failed);
    std::printf("\n");
}

// The order is: the first click in fresh windows, then per run Sonivane's clicks without and with
// matching, clicks on unanalysed files, and the other players; then key 3 in the move folder; then
// the table and the goals.
int Latency(const QString& dir, int runs) {
    // 1 ms blocks: the null sink renders a whole block at once, and a sound that makes
    // the server rewind lands at the start of the next one, so the block is the figures'
    // resolution; at 5 ms it hid most of a click's own time (about half a millisecond).
    MonitorRecorder rec(kRecorderMs);
    if (!rec.Start()) {
        std::fprintf(stderr, "parec did not start: is the sound server running?\n");
        return 1;
    }
    const QString click = dir + QStringLiteral("/click");
    const QString appFolder = dir + QStringLiteral("/app");
    // The window opens on the click folder, and slot 3 points to the moved folder used by key 3.
    MakeDir(appFolder);
    if (!WriteSettings(appFolder, click, {{3, dir + QStringLiteral("/moved")}}))
        return 1;
    BenchWindow b = MakeWindow(appFolder);
    frmMain& w = b->w();
    if (!ShowAndActivate(w) || w.File1->Path() != click) {
        std::fprintf(stderr, "the window did not come up on %s\n", qPrintable(click));
        return 1;
    }
    QTest::qWait(300); // the sound device is open before the first click

    // The first click after start-up: a window of its own each time (its own media
    // channel, which connects to the server while the window starts), clicked once.
    Figures first, firstMatching;
    // With runs = 10, min(10, 7) * 2 gives 14 windows, alternating matching off (even r) and on
    // (odd r), so each gets 7.
    for (int r = 0; r < std::min(runs, 7) * 2; ++r) {
        const bool matching = r % 2 == 1;
        Figures& out = matching ? firstMatching : first;
        BenchWindow fresh = MakeWindow(appFolder);
        if (!ShowAndActivate(fresh->w())) {
            ++out.failed;
            continue;
        }
        SetMatching(fresh->w(), matching);
        QTest::qWait(300); // a user's first click comes later than this
        TimeClick(rec, *fresh, QStringLiteral("tone.wav"), out);
        SetMatching(fresh->w(), false); // the next window reads the saved state
        fresh->window->close();
    }
    // The main window is shown and activated again, since the fresh windows took the focus.
    ShowAndActivate(w);

    const char* names[] = {"WAV", "CBR MP3", "VBR MP3"};
    const std::string files[] = {(click + QStringLiteral("/tone.wav")).toStdString(),
                                 (click + QStringLiteral("/tone-cbr.mp3")).toStdString(),
                                 (click + QStringLiteral("/tone-vbr.mp3")).toStdString()};
    const char* freshNames[] = {"ten.wav", "ten-cbr.mp3", "ten-vbr.mp3"};
    Figures ours[3], matched[3], unanalysed[3], keyMove, keyMoveMatched, paplay, aplay, mpv[3],
        ffplay[3];
    int analysedBefore = 0; // "not yet analysed" clicks that found an analysis after all
    // Each run measures every source once, so a slow spell of the machine falls on all players
    // alike.
    for (int r = 0; r < runs; ++r) {
        std::fprintf(stderr, "\rrun %d of %d", r + 1, runs);
        for (int f = 0; f < 3; ++f)
            TimeClick(rec, *b, QString::fromStdString(files[f]).section(u'/', -1), ours[f]);
        SetMatching(w, true);
        for (int f = 0; f < 3; ++f)
            TimeClick(rec, *b, QString::fromStdString(files[f]).section(u'/', -1), matched[f]);
        for (int f = 0; f < 3; ++f) {
            const QString folder = FreshFolder(dir, r, freshNames[f]);
            w.Dir1->setPath(folder);
            const QString file = folder + u'/' + QLatin1String(freshNames[f]);
            // Checked just before the click: a file that already has an analysis is counted, and
            // the count is printed next to the unanalysed figures.
            analysedBefore +=
                MatchLoudness::Analysed(w.analyzer(), toNative(file).toStdString()).has_value();
            TimeClick(rec, *b, QLatin1String(freshNames[f]), unanalysed[f]);
        }
        // Back to the click folder with matching off, so the next run's plain clicks find the
        // files again.
        w.Dir1->setPath(click);
        SetMatching(w, false);
        // paplay and aplay get the WAV only; mpv and ffplay get all three files.
        TimePlayer(rec, {"paplay", files[0]}, paplay);
        TimePlayer(rec, {"aplay", "-q", "-D", "default", files[0]}, aplay);
        for (int f = 0; f < 3; ++f) {
            TimePlayer(rec, {"mpv", "--no-video", "--ao=pulse", "--really-quiet", files[f]},
                       mpv[f]);
            TimePlayer(rec, {"ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", files[f]},
                       ffplay[f]);
        }
    }

    // Key 3 moves the playing (silent) file to slot 3; the next (loud) file plays.
    // Every other run with matching on; the files are analysed by then, as they are for
    // a user sorting down a list.
    w.Dir1->setPath(dir + QStringLiteral("/move"));
    // The event loop runs and waits a second, so the move folder is listed before the first key.
    QApplication::processEvents();
    QTest::qWait(1000);
    for (int r = 0; r < runs; ++r) {
        SetMatching(w, r % 2 == 1);
        Figures& keyOut = r % 2 == 1 ? keyMoveMatched : keyMove;
        const QString name = QStringLiteral("m%1a.wav").arg(r, 3, 10, QLatin1Char('0'));
        // Each run uses its own pair, since key 3 moves that run's silent file away.
        const int i = IndexOf(w, name);
        if (i < 0) {
            ++keyOut.failed;
            continue;
        }
        b->clickFile(i); // plays silence; the file list has the focus
        // TypeKey sends to whatever has the focus, so key 3 only means something when the file
        // list has it.
        if (QApplication::focusWidget() != w.File1 || !rec.WaitForSilence(150ms, 5s)) {
            ++keyOut.failed;
            continue;
        }
        rec.Arm();
        const auto t0 = Clock::now();
        TypeKey(Qt::Key_3);
        const auto at = rec.Loud(3s);
        QTest::mouseClick(w.cmdStop, Qt::LeftButton);
        if (at)
            keyOut.Add(*at, t0);
        else
            ++keyOut.failed;
    }
    SetMatching(w, false);
    std::fprintf(stderr, "\r");
    // The dialogs are scripted, so warnings are only counted here; the deleter prints their texts.
    if (!b->dialogs->warnings.isEmpty())
        std::printf("the window warned %lld times\n", qsizetype(b->dialogs->warnings.size()));

    std::printf("\nAction to first sample recorded from the null sink's monitor "
                "(parec --latency-msec=%d), %d runs each, interleaved; %s\n",
                kRecorderMs, runs, LoadAverage().c_str());
    std::printf("%-22s %-9s %7s %7s %7s %4s %9s %7s\n", "player", "file", "min ms", "median", "max",
                "n", "block med", "ratio");
    PrintRow("Sonivane (first click)", "WAV", first, nullptr);
    for (int f = 0; f < 3; ++f)
        PrintRow("Sonivane (click)", names[f], ours[f], nullptr);
    PrintRow("Sonivane (key 3, next)", "WAV", keyMove, nullptr);
    PrintRow("matching (first click)", "WAV", firstMatching, nullptr);
    for (int f = 0; f < 3; ++f)
        PrintRow("matching (click)", names[f], matched[f], nullptr);
    for (int f = 0; f < 3; ++f)
        PrintRow("matching (unanalysed)", names[f], unanalysed[f], nullptr);
    PrintRow("matching (key 3, next)", "WAV", keyMoveMatched, nullptr);
    PrintRow("paplay", "WAV", paplay, &ours[0]);
    PrintRow("aplay -D default", "WAV", aplay, &ours[0]);
    for (int f = 0; f < 3; ++f)
        PrintRow("mpv --ao=pulse", names[f], mpv[f], &ours[f]);
    for (int f = 0; f < 3; ++f)
        PrintRow("ffplay -nodisp", names[f], ffplay[f], &ours[f]);
    // For each file, Sonivane's block median has to be positive and below mpv's and ffplay's; a
    // player that never sounded (-1) does not count against it.
    bool met = true;
    for (int f = 0; f < 3; ++f) {
        const double m = ours[f].BlockMedian();
        for (const Figures* other : {&mpv[f], &ffplay[f]})
            met = met && m > 0 && (other->BlockMedian() < 0 || m < other->BlockMedian());
    }
    // paplay and aplay are compared with Sonivane's WAV click only.
    for (const Figures* other : {&paplay, &aplay})
        met = met && ours[0].BlockMedian() > 0 &&
              (other->BlockMedian() < 0 || ours[0].BlockMedian() < other->BlockMedian());
    std::printf(
        "Sonivane from the mouse press (key: the press, its release sent at once); the others\n"
        "from process start. paplay and aplay play WAV only. min/median/max: the first loud\n"
        "sample, its block's arrival less the frames after it; the null sink renders a whole\n"
        "block at once, so a figure may lie up to one block early (even below 0). block med:\n"
        "median arrival of the block holding it (never early). ratio: a player's block median\n"
        "over Sonivane's on the same file.\nGoal (Sonivane's median below every other player's on "
        "the same "
        "file, by block arrival): %s\n",
        met ? "met" : "NOT met");
    const double paplayMedian = paplay.BlockMedian();
    // Met when the block median is at most half of paplay's: paplay at 40 ms needs 20 ms or less.
    // Without a figure for either, it is not met.
    const auto half = [&](const Figures& f) {
        return f.BlockMedian() > 0 && paplayMedian > 0 && f.BlockMedian() <= 0.5 * paplayMedian
                   ? "met"
                   : "NOT met";
    };
    std::printf("Goals (block median at most 0.5 x paplay's %.1f ms): first click %s (%.1f ms), "
                "warm click %s (%.1f ms); key 3 to the next file under 15 ms: %s (%.1f ms)\n",
                paplayMedian, half(first), first.BlockMedian(), half(ours[0]),
                ours[0].BlockMedian(),
                keyMove.BlockMedian() > 0 && keyMove.BlockMedian() < 15 ? "met" : "NOT met",
                keyMove.BlockMedian());
    std::printf(
        "Match loudness on (\"unanalysed\": 10 s files clicked right after their folder "
        "opened, their first 3 s\ndecoded and measured by the open; %d of %d had an analysis "
        "already): first click %s (%.1f ms), warm click %s (%.1f ms),\nunanalysed WAV / "
        "CBR / VBR %s / %s / %s (%.1f / %.1f / %.1f ms); key 3 under 15 ms: %s (%.1f ms)\n",
        analysedBefore, 3 * runs, half(firstMatching), firstMatching.BlockMedian(),
        half(matched[0]), matched[0].BlockMedian(), half(unanalysed[0]), half(unanalysed[1]),
        half(unanalysed[2]), unanalysed[0].BlockMedian(), unanalysed[1].BlockMedian(),
        unanalysed[2].BlockMedian(),
        keyMoveMatched.BlockMedian() > 0 && keyMoveMatched.BlockMedian() < 15 ? "met" : "NOT met",
        keyMoveMatched.BlockMedian());
    return 0;
}

// About what a click on a file not yet analysed adds: the measure of its first 3 s (or
// the whole of a shorter file), here on a decoder of its own; the open decodes them anyway.
// The skim key: a file silent for its first 20 s and loud after, paused at 15.5 s; Right
// (5 s on) is pressed and the event loop runs once, as it would after a real key: from
// the press to the first loud sample of the new place.
int SkimLatency(const QString& dir, int runs) {
    // The same recorder setup as Latency, but a window of its own opened on the skim folder.
    MonitorRecorder rec(kRecorderMs);
    if (!rec.Start()) {
        std::fprintf(stderr, "parec did not start: is the sound server running?\n");
        return 1;
    }
    const QString skim = dir + QStringLiteral("/skim");
    const QString appFolder = dir + QStringLiteral("/app-skim");
    MakeDir(appFolder);
    if (!WriteSettings(appFolder, skim, {}))
        return 1;
    BenchWindow b = MakeWindow(appFolder);
    frmMain& w = b->w();
    if (!ShowAndActivate(w) || w.File1->Path() != skim) {
        std::fprintf(stderr, "the window did not come up on %s\n", qPrintable(skim));
        return 1;
    }
    // The pattern adds FLAC and MP3, so all three skim files are listed.
    w.File1->setPattern(QStringLiteral("*.wav;*.flac;*.mp3"));
    QTest::qWait(300);
    std::printf("\nSkim key (Right, 5 s on) to the sound of the new place, %d runs:\n", runs);
    std::printf("%-22s %-9s %7s %7s %7s %4s %9s\n", "player", "file", "min ms", "median", "max",
                "n", "block med");
    bool met = true;
    // Goals in ms per file: 30 for WAV and FLAC, 60 for MP3.
    for (const auto& [name, goalMs] :
         {std::pair{"skim.wav", 30.0}, std::pair{"skim.flac", 30.0}, std::pair{"skim.mp3", 60.0}}) {
        Figures out;
        const int i = IndexOf(w, QLatin1String(name));
        if (i < 0) {
            std::fprintf(stderr, "%s is not in the list\n", name);
            return 1;
        }
        // The click starts playback once per file; each run then moves it back into the silence
        // before the key.
        b->clickFile(i);
        for (int r = 0; r < runs; ++r) {
            w.player().SeekTo(15500);
            w.player().Pause();
            // The focus goes back to the file list, where TypeKey delivers the Right key.
            w.File1->setFocus(Qt::OtherFocusReason);
            if (!rec.WaitForSilence(150ms, 5s)) {
                ++out.failed;
                continue;
            }
            rec.Arm();
            const auto t0 = Clock::now();
            TypeKey(Qt::Key_Right);
            QCoreApplication::processEvents();
            const auto at = rec.Loud(3s);
            if (!at) {
                ++out.failed;
                continue;
            }
            out.Add(*at, t0);
        }
        // Stopped after the file's runs, before the next file is clicked.
        w.player().Stop();
        PrintRow("Sonivane", name, out, nullptr);
        // One file missing its goal, or without any sound, makes the whole goal not met.
        met = met && out.BlockMedian() > 0 && out.BlockMedian() <= goalMs;
    }
    std::printf("Goal (median at most 30 ms for WAV and FLAC, 60 ms for MP3): %s\n",
                met ? "met" : "NOT met");
    return 0;
}

// Times MeasureStart on each unanalysed file, then the meter alone on samples decoded once, so the
// decoding share is seen as the difference.
void StartMeasure(const QString& dir) {
    std::printf("\nMeasure of a file's start (Match loudness, file not yet analysed: open, "
                "decode and meter), median of 21:\n");
    const QString fresh = dir + QStringLiteral("/fresh");
    // Given to every call, so the measure runs on a side thread as it would in the player.
    SideThread side; // as the media channel has one
    for (const char* name : {"ten.wav", "ten-cbr.mp3", "ten-vbr.mp3"}) {
        const std::string path = (fresh + u'/' + QLatin1String(name)).toStdString();
        std::vector<double> ms;
        // Only runs that succeed are kept, so the median is taken over at most 21 values (index 10
        // when all pass).
        for (int r = 0; r < 21; ++r) {
            const auto t0 = Clock::now();
            const bool ok = MeasureStart(path, 3.0, std::chrono::seconds(10), &side).has_value();
            if (ok)
                ms.push_back(Ms(Clock::now() - t0));
        }
        std::sort(ms.begin(), ms.end());
        // Of which the meter alone, on the 3 s decoded once.
        std::vector<double> meterMs;
        // The buffer holds 3 s of interleaved samples: at 44.1 kHz stereo that is 264,600 floats,
        // or 132,300 frames, the frame count ReadPlayable is given. got is the number of frames
        // read, which may be fewer.
        const OpenedDecoder opened = OpenDecoder(path, DeviceType::Plain);
        if (!opened.error && opened.decoder) {
            const AudioFormat format = opened.decoder->Format();
            std::vector<float> start(std::size_t(3 * format.rate * format.channels));
            const std::size_t got = opened.decoder->ReadPlayable(
                start.data(), start.size() / std::size_t(format.channels));
            // The meter runs 21 times over the same decoded frames, so no decoding enters these
            // figures.
            for (int r = 0; r < 21; ++r) {
                const auto t0 = Clock::now();
                if (MeasureDecodedStart(start.data(), got, format.rate, format.channels, false,
                                        &side))
                    meterMs.push_back(Ms(Clock::now() - t0));
            }
            std::sort(meterMs.begin(), meterMs.end());
        }
        std::printf("  %-12s %6.2f ms, of which the meter %6.2f ms\n", name,
                    ms.empty() ? -1.0 : ms[ms.size() / 2],
                    meterMs.empty() ? -1.0 : meterMs[meterMs.size() / 2]);
    }
}

// Seven starts of a window on a folder of 10,000 names; each is timed from before the window is
// built until it is exposed and active.
int StartUp(const QString& dir) {
    const QString big = dir + QStringLiteral("/big");
    if (!MakeBigFolder(big, 10000))
        return 1;
    const QString appFolder = dir + QStringLiteral("/app-big");
    MakeDir(appFolder);
    Figures f;
    int listed = 0;
    for (int r = 0; r < 7; ++r) {
        // Written before each run, so every start reads the same settings.
        if (!WriteSettings(appFolder, big, {}))
            return 1;
        const auto t0 = Clock::now();
        BenchWindow b = MakeWindow(appFolder);
        const bool shown = ShowAndActivate(b->w());
        const auto t1 = Clock::now();
        // Taken from the last run only, and printed so the figure shows how many names were
        // listed.
        listed = b->w().File1->ListCount();
        // A start counts only when the window came up on the big folder; any other outcome is a
        // failure and makes the result 1.
        if (shown && b->w().File1->Path() == big)
            f.ms.push_back(Ms(t1 - t0));
        else
            ++f.failed;
        b->window->close();
    }
    std::printf("\nStart-up to window shown (in-process: window built, settings read, folder "
                "listed, shown and exposed),\n10,000 files (%d listed), 7 runs: min %.1f ms, "
                "median %.1f ms, max %.1f ms; %s\n",
                listed, f.Min(), f.Median(), f.Max(), LoadAverage().c_str());
    return f.failed ? 1 : 0;
}

// Counts the paint events of every widget of the application.
class PaintCounter : public QObject {
public:
    // Installed on qApp, the filter sees the paint events of every widget; returning false leaves
    // them to be delivered.
    long paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs in a process of its own, so that nothing the other figures left behind counts.
int Playback(const QString& dir, int seconds, bool matching) {
    // The long folder holds only the VBR MP3, so exactly one listed file is expected.
    const QString longDir = dir + QStringLiteral("/long");
    const QString appFolder = dir + QStringLiteral("/app-long");
    MakeDir(appFolder);
    if (!WriteSettings(appFolder, longDir, {}))
        return 1;
    BenchWindow b = MakeWindow(appFolder);
    frmMain& w = b->w();
    if (!ShowAndActivate(w) || w.File1->ListCount() != 1)
        return 1;
    SetMatching(w, matching);
    QTest::qWait(2000); // the file's analysis is done, as it is while a user listens
    b->clickFile(0);
    QTest::qWait(1000); // past the start of the stream
    OverviewView* overview = w.picAudition->Overview();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    // Baselines: the overview's paint count and playhead column, and the CPU time, all taken after
    // the stream has started.
    const long overviewPaints0 = overview->PaintCount();
    const int column0 = overview->PlayheadX();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    long peak = 0;
    // A plain event loop, as the program's own: QTest::qWait would wake every 10 ms.
    QEventLoop loop;
    QTimer sample;
    int left = seconds;
    // Each tick records the peak resident memory; after `seconds` ticks the loop quits, so it runs
    // about that many seconds.
    QObject::connect(&sample, &QTimer::timeout, &loop, [&] {
        peak = std::max(peak, ResidentKb());
        if (--left == 0)
            loop.quit();
    });
    sample.start(1000);
    loop.exec();
    // CPU as a share of one core: 0.6 s of CPU over 60 s of wall time prints 1.00 %.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const long overviewPaints = overview->PaintCount() - overviewPaints0;
    const long windowPaints = counter.paints;
    const int columns = overview->PlayheadX() - column0;
    std::string length;
    w.Mci("status voice1 length", &length, 64);
    // The reply is a number of ms; an empty reply leaves the length at 0.
    const double lengthMs = length.empty() ? 0.0 : std::stod(length);
    std::string position;
    w.Mci("status voice1 position", &position, 64);
    // Playback began at least a second before the measure, so a player still going after `seconds`
    // s has a position past seconds * 1000 ms.
    const bool playing = w.State() == PlaybackState::Playing && !position.empty() &&
                         std::stol(position) > seconds * 1000;
    std::printf("\nDuring %d s of playback of a VBR MP3 (in-process, the real window on the "
                "offscreen platform), Match loudness %s (gain %s):\n  CPU %.2f %% of one core "
                "(goal < 2 %%), resident memory %.1f MB at most (goal < 60 MB)%s; %s\n",
                seconds, matching ? "on" : "off",
                matching ? qPrintable(w.player().Loudness().GainText()) : "none",
                100.0 * cpu / wall, double(peak) / 1024.0, playing ? "" : " -- NOT PLAYING",
                LoadAverage().c_str());
    // The CPU share goes to dir/cpu-on or dir/cpu-off, where the parent process reads it after
    // this process ends.
    std::ofstream(toNative(dir + QStringLiteral("/cpu-") + QLatin1String(matching ? "on" : "off"))
                      .toStdString())
        << 100.0 * cpu / wall;
    // Paused, nothing moves: nothing should repaint.
    w.cmdPause_Click();
    // The next one-second tick still shows where the pause stopped (time, bar, percent).
    QTest::qWait(1200);
    // Reset after the tick that shows the pause, so only the 3 s of stillness are counted.
    counter.paints = 0;
    const long pausedOverview = overview->PaintCount();
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
    std::printf("  audition strip: the playhead crossed %d of the overview's %d columns "
                "(a %.0f s file), the overview repainted %ld times (%.1f a second; goal: once a "
                "column at most, at most the screen's rate); all widgets %ld paints (%.1f a "
                "second)\n  paused for 3 s: %ld paints of the overview, %ld of all widgets "
                "(goal 0)\n",
                columns, overview->width(), lengthMs / 1000.0, overviewPaints,
                overviewPaints / wall, windowPaints, windowPaints / wall,
                overview->PaintCount() - pausedOverview, counter.paints);
    qApp->removeEventFilter(&counter);
    // A run that stopped playing gives 1, which the parent adds to its result.
    return playing ? 0 : 1;
}

} // namespace

// The offscreen platform is set only when QT_QPA_PLATFORM is not set already.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int runs = 10, seconds = 60;
    QString playbackDir;
    bool matching = false;
    std::string only; // "skim": the skim key's figures alone
    // Options come in pairs; a last option without a value is ignored, and an unknown one prints
    // the usage.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--playback-seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--playback-only")
            playbackDir = QString::fromLocal8Bit(argv[i + 1]);
        else if (opt == "--matching")
            matching = std::string(argv[i + 1]) == "on";
        else if (opt == "--only")
            only = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--playback-seconds S] [--only skim]\n",
                         argv[0]);
            return 2;
        }
    }
    QApplication app(argc, argv);
    // The child processes started below take this path and measure playback alone.
    if (!playbackDir.isEmpty())
        return Playback(playbackDir, seconds, matching);

    // QTemporaryDir removes the folder and everything made in it when main returns.
    QTemporaryDir dir;
    std::fprintf(stderr, "making the test files...\n");
    if (!dir.isValid() || !MakeFiles(dir.path(), runs, seconds)) {
        std::fprintf(stderr, "cannot make the test files (sox, lame)\n");
        return 1;
    }
    if (only == "skim")
        return SkimLatency(dir.path(), runs);
    // Each part's result is or-ed in, so any failed part makes the exit code 1 while the rest
    // still run.
    int rc = Latency(dir.path(), runs);
    rc |= SkimLatency(dir.path(), runs);
    StartMeasure(dir.path());
    rc |= StartUp(dir.path());
    // Off, then on: CPU while playing with Match loudness on should stay within 1.2 x off.
    for (const char* matching : {"off", "on"}) {
        // stdout is flushed first, so this process's figures print before the child's, whose
        // output is forwarded.
        std::fflush(stdout);
        QProcess self;
        self.setProcessChannelMode(QProcess::ForwardedChannels);
        self.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--playback-seconds"), QString::number(seconds),
                    QStringLiteral("--playback-only"), dir.path(), QStringLiteral("--matching"),
                    QLatin1String(matching)});
        // A child that crashed, was killed or returned nonzero sets the result to 1.
        const bool ran = self.waitForFinished(-1) && self.exitStatus() == QProcess::NormalExit &&
                         self.exitCode() == 0;
        rc |= ran ? 0 : 1;
    }
    // A figure whose file is missing stays at -1, and the goal is then not met.
    double cpu[2] = {-1, -1};
    std::ifstream(toNative(dir.path() + QStringLiteral("/cpu-off")).toStdString()) >> cpu[0];
    std::ifstream(toNative(dir.path() + QStringLiteral("/cpu-on")).toStdString()) >> cpu[1];
    // With 1.00 % off, on must stay at 1.20 % or less.
    std::printf("Goal (CPU while playing with Match loudness on at most 1.2 x off): %s (%.2f %% "
                "vs %.2f %%, %.2f x)\n",
                cpu[0] > 0 && cpu[1] > 0 && cpu[1] <= 1.2 * cpu[0] ? "met" : "NOT met", cpu[1],
                cpu[0], cpu[0] > 0 ? cpu[1] / cpu[0] : 0.0);
    return rc;
}
