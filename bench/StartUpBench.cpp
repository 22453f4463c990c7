// Start-up side by side: from starting the process to its window on the screen, for the
// built `sonivane` (its settings naming a folder of 200 short files, the audition strip
// and its analysis included) and for `bare_window`, a bare Qt Widgets window, started in
// turns so that the machine's load falls on both alike. Both say "window exposed" on
// stderr at their window's first exposure. Run it with a display (bench/run.sh starts
// Xvfb); the sound server is the caller's.
//   startup_bench SONIVANE BARE_WINDOW [--runs N]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A 0.1 s 16-bit mono WAV of silence.
QByteArray ShortWav() {
    const quint32 rate = 44100, bytes = rate / 10 * 2;
    QByteArray b(44, '\0');
    const auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, b.data() + at); };
    const auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, b.data() + at); };
    b.replace(0, 4, "RIFF");
    put32(4, 36 + bytes);
    b.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    b.replace(36, 4, "data");
    put32(40, bytes);
    return b + QByteArray(int(bytes), '\0');
}

// Milliseconds from the start of the program to "window exposed", -1 when it never came.
double TimeToWindow(const QString& program, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    QByteArray seen;
    double ms = -1;
    while (t.elapsed() < 10000 && p.waitForReadyRead(10000)) {
        seen += p.readAll();
        if (seen.contains("window exposed")) {
            ms = double(t.nsecsElapsed()) / 1e6;
            break;
        }
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    if (ms < 0)
        std::fprintf(stderr, "%s did not show its window; it said:\n%s\n", qPrintable(program),
                     seen.constData());
    return ms;
}

struct Figures {
    std::vector<double> ms;
    double Median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? -1 : ms[ms.size() / 2];
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SONIVANE BARE_WINDOW [--runs N]\n", argv[0]);
        return 2;
    }
    const QString sonivane = QString::fromLocal8Bit(argv[1]);
    const QString bare = QString::fromLocal8Bit(argv[2]);
    int runs = 15;
    if (argc >= 5 && QByteArray(argv[3]) == "--runs")
        runs = std::max(1, std::atoi(argv[4]));

    QTemporaryDir dir;
    const QString music = dir.path() + QStringLiteral("/music");
    const QString config = dir.path() + QStringLiteral("/config");
    QDir().mkpath(music);
    QDir().mkpath(config + QStringLiteral("/sonivane"));
    const QByteArray wav = ShortWav();
    for (int i = 0; i < 200; ++i) {
        QFile f(music + QStringLiteral("/take %1.wav").arg(i, 3, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(wav) != wav.size())
            return 1;
    }
    QFile ini(config + QStringLiteral("/sonivane/Sonivane.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[Settings]\nPath=" + QFile::encodeName(music) + "\nLeft=0\nTop=0\n");
    ini.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("sonivane.app.debug=true"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path() + QStringLiteral("/cache"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), env.contains(QStringLiteral("DISPLAY"))
                                                          ? QStringLiteral("xcb")
                                                          : QStringLiteral("offscreen"));

    // One of each first, not counted: the libraries come into the page cache.
    TimeToWindow(bare, env);
    TimeToWindow(sonivane, env);
    Figures ours, yardstick;
    int failed = 0;
    for (int r = 0; r < runs; ++r) {
        const double b = TimeToWindow(bare, env);
        const double s = TimeToWindow(sonivane, env);
        b >= 0 ? yardstick.ms.push_back(b) : void(++failed);
        s >= 0 ? ours.ms.push_back(s) : void(++failed);
    }
    const double o = ours.Median(), y = yardstick.Median();
    std::printf("\nStart-up, process start to window exposed (%s, %d runs in turns, medians; "
                "sonivane with a folder of 200 files):\n",
                qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"))), runs);
    std::printf("  %-24s %8.1f ms  (min %.1f, max %.1f)\n", "bare Qt Widgets window", y,
                yardstick.ms.empty() ? -1 : yardstick.ms.front(),
                yardstick.ms.empty() ? -1 : yardstick.ms.back());
    std::printf("  %-24s %8.1f ms  (min %.1f, max %.1f)\n", "sonivane", o,
                ours.ms.empty() ? -1 : ours.ms.front(), ours.ms.empty() ? -1 : ours.ms.back());
    const double ratio = y > 0 ? o / y : -1;
    std::printf("  ratio %.2f (goal at most 1.3): %s\n", ratio,
                ratio > 0 && ratio <= 1.3 ? "met" : "NOT met");
    return failed ? 1 : 0;
}
