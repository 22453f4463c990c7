// The audition strip below the designed window, in the real window with the real media
// channel and the real analysis: the overview's shape, seeking by a click, the playhead,
// the facts line, the heard marks, and that the analysis never holds up a click.
#include "audition/AuditionStrip.h"
#include "analysis/Analyzer.h"
#include "audition/Audition.h"
#include "audition/FactsLine.h"
#include "audition/OverviewView.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FileListModel.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBrush>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// A 16-bit PCM WAV whose first half is a sine of amplitude ampA at freqA and whose
// second half one of ampB at freqB; extra chunks go before the sound.
QString WriteTwoPartWav(const QString& folder, const QString& name, double seconds, double ampA,
                        int freqA, double ampB, int freqB, int channels = 2, int rate = 44100,
                        const QByteArray& extraChunks = {}) {
    const qint64 frames = qint64(seconds * rate);
    QByteArray data;
    data.reserve(int(frames * channels * 2));
    for (qint64 i = 0; i < frames; ++i) {
        const bool first = i < frames / 2;
        const double v =
            (first ? ampA : ampB) * std::sin(2 * M_PI * (first ? freqA : freqB) * double(i) / rate);
        const qint16 s = qint16(std::lround(v * 32767));
        for (int c = 0; c < channels; ++c)
            data.append(reinterpret_cast<const char*>(&s), 2);
    }
    const auto le32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    const auto le16 = [](quint16 v) {
        QByteArray b(2, '\0');
        qToLittleEndian(v, b.data());
        return b;
    };
    QByteArray fmt = le16(1) + le16(quint16(channels)) + le32(quint32(rate)) +
                     le32(quint32(rate * channels * 2)) + le16(quint16(channels * 2)) + le16(16);
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(16) + fmt + extraChunks +
                      QByteArray("data") + le32(quint32(data.size())) + data;
    const QString path = folder + u'/' + name;
    EXPECT_TRUE(WriteBytes(toNative(path), "RIFF" + le32(quint32(body.size())) + body));
    return path;
}

// A chunk of a RIFF file: id, size, data, and a pad byte for an odd size.
QByteArray Chunk(const char* id, QByteArray data) {
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(data.size()), size.data());
    if (data.size() % 2)
        data.append('\0');
    return QByteArray(id, 4) + size + data;
}

// A Broadcast WAV's bext chunk with the given description (version 1, no history).
QByteArray BextChunk(const QByteArray& description) {
    QByteArray bext(602, '\0');
    bext.replace(0, std::min<qsizetype>(description.size(), 256), description.left(256));
    bext[346] = 1; // version
    return Chunk("bext", bext);
}

FileListModel& Model(frmMain& w) {
    return *static_cast<FileListModel*>(w.File1->model());
}

// Rows of a column of the overview's picture that differ from its background (the colour
// at the top), as runs of consecutive rows: the drawn shape, one run per lane.
std::vector<std::pair<int, int>> DrawnRuns(const QImage& image, int x) {
    const QRgb background = image.pixel(x, 0);
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) == background)
            continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

int TallestRun(const std::vector<std::pair<int, int>>& runs) {
    int tallest = 0;
    for (const auto& [top, bottom] : runs)
        tallest = std::max(tallest, bottom - top + 1);
    return tallest;
}

// The pitch of the last `seconds` of loud sound in a recording.
double PitchOfLast(const std::vector<int16_t>& samples, double seconds, int rate = 44100) {
    long last = -1;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > 1000)
            last = long(i);
    if (last < 0)
        return 0;
    const long first = std::max(0L, last - long(seconds * rate));
    return AnalyseTone(std::vector<int16_t>(samples.begin() + first, samples.begin() + last))
        .frequency;
}

bool WaitForOverview(frmMain& w) {
    return QTest::qWaitFor([&] { return w.picAudition->Overview()->HasOverview(); }, 30000);
}

} // namespace

// The strip lies below the designed window, which keeps every control where the design
// puts it; the window is larger by the strip and fixed in size.
TEST(AuditionStrip, WindowGrowsDownByTheStripAlone) {
    WindowHarness h;
    frmMain& w = h.w();
    EXPECT_EQ(w.StripHeight(), w.PixelsY(1350)); // 90 pixels at 96 dpi
    EXPECT_EQ(w.size(), QSize(w.PixelsX(7320), w.PixelsY(8130) + w.StripHeight()));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.picAudition->geometry(),
              QRect(0, w.PixelsY(8130), w.PixelsX(7320), w.StripHeight()));
    EXPECT_TRUE(w.picAudition->isVisible());
    const auto placed = [&](const QWidget* c, int left, int top, int width, int height) {
        return c->geometry() ==
               QRect(w.PixelsX(left), w.PixelsY(top), w.PixelsX(width), w.PixelsY(height));
    };
    EXPECT_TRUE(placed(w.Drive1, 60, 60, 4755, 360));
    EXPECT_TRUE(placed(w.Dir1, 60, 480, 4755, 2250));
    EXPECT_TRUE(placed(w.File1, 60, 3465, 7215, 3450));
    EXPECT_TRUE(placed(w.cmdRename, 5640, 3120, 1575, 315));
    EXPECT_TRUE(placed(w.Frame1, 0, 6945, 9435, 1155));
    EXPECT_TRUE(placed(w.cmdClose, 3000, 660, 1275, 435));
    EXPECT_TRUE(placed(w.HScroll1, 4800, 120, 2355, 255));
    // Nothing of the designed window reaches into the strip.
    for (QWidget* c : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c != w.picAudition && c->isVisible() && c->x() < w.width()) {
            EXPECT_LE(c->geometry().bottom(), w.PixelsY(8130)) << c->metaObject()->className();
        }
    // The facts line has a row of its own that a control can join.
    QHBoxLayout* row = w.picAudition->FactsRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->objectName(), QStringLiteral("factsRow"));
    EXPECT_EQ(row->indexOf(w.picAudition->Facts()), 0);
}

// Silence then a tone: the columns of the first half are flat, those of the second half
// as tall as the tone is loud; one lane per channel of a stereo file, one for mono.
TEST(AuditionStrip, OverviewHasTheShapeOfTheFileAtTheRightColumns) {
    QTemporaryDir dir;
    WriteTwoPartWav(dir.path(), QStringLiteral("a stereo.wav"), 2.0, 0.0, 440, 0.8, 440, 2);
    WriteTwoPartWav(dir.path(), QStringLiteral("b mono.wav"), 2.0, 0.0, 440, 0.8, 440, 1);
    WindowHarness h(dir.path());
    frmMain& w = h.w();
    OverviewView* view = w.picAudition->Overview();
    for (const int lanes : {2, 1}) {
        SCOPED_TRACE(lanes);
        h.clickFile(lanes == 2 ? 0 : 1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return view->HasOverview() &&
                       w.picAudition->Facts()->Text().startsWith(
                           lanes == 2 ? QStringLiteral("WAV") : QStringLiteral("WAV"));
            },
            30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->PlayheadX() >= 0; }, 5000));
        w.cmdStop_Click(); // the playhead stays where it is
        QTest::qWait(50);
        const int playhead = view->PlayheadX();
        const QImage image = view->grab().toImage();
        const int width = image.width();
        ASSERT_GT(width, 100);
        const int laneHeight = lanes == 2 ? (image.height() - 2) / 2 : image.height();
        for (int x = 0; x < width; ++x) {
            if (std::abs(x - playhead) <= 1 || std::abs(x - width / 2) <= 1)
                continue;
            const auto runs = DrawnRuns(image, x);
            ASSERT_EQ(int(runs.size()), lanes) << "column " << x;
            if (x < width / 2) {
                EXPECT_LE(TallestRun(runs), 2) << "column " << x << " of the silent half";
            } else {
                // A tone at 0.8 of full scale fills 0.8 of its lane.
                EXPECT_NEAR(TallestRun(runs), 0.8 * laneHeight, 3) << "column " << x;
            }
        }
    }
}

// A click at three quarters of the overview plays from three quarters, whether the file
// plays or has ended: the recording holds the second half's pitch, for a quarter of the
// file's length.
TEST(AuditionStrip, ClickOnTheOverviewPlaysFromThere) {
    QTemporaryDir dir;
    WriteTwoPartWav(dir.path(), QStringLiteral("two tones.wav"), 4.0, 0.5, 440, 0.5, 1000);
    WindowHarness h(dir.path());
    frmMain& w = h.w();
    OverviewView* view = w.picAudition->Overview();
    Recorder rec;
    ASSERT_TRUE(rec.Start());
    h.clickFile(0);
    const QPoint threeQuarters(int(std::lround(view->width() * 0.75)), view->height() / 2);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, threeQuarters);
    EXPECT_GE(h.status("Position"), 2900);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.status("Position") >= 4000; }, 5000));
    const auto recorded = rec.Stop();
    const ToneFacts facts = AnalyseTone(recorded);
    EXPECT_NEAR(facts.loudSeconds, 1.0, 0.25);
    EXPECT_NEAR(PitchOfLast(recorded, 0.8), 1000, 20);

    // Played to its end and closed, a click on the overview plays it again from there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            w.Timer1_Timer();
            return w.State() == PlaybackState::Idle;
        },
        5000));
    w.File1->setSelected(0, true);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, threeQuarters);
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    EXPECT_GE(h.status("Position"), 2900);

    // A drag seeks all along, as the scroll bar's thumb does.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 4, 5));
    EXPECT_LT(h.status("Position"), 1300);
    QMouseEvent move(QEvent::MouseMove, QPointF(view->width() / 2, 5),
                     view->mapToGlobal(QPointF(view->width() / 2, 5)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    EXPECT_GE(h.status("Position"), 1900);
    EXPECT_LT(h.status("Position"), 2400);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, 5));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// The playhead stands where the media channel says the sound is, moves only by whole
// columns, and nothing repaints while nothing plays.
TEST(AuditionStrip, PlayheadFollowsTheSoundAndRestsWhenItDoes) {
    ToneFolder folder(3.0);
    WindowHarness h(folder.path());
    frmMain& w = h.w();
    OverviewView* view = w.picAudition->Overview();
    h.clickFile(0);
    ASSERT_TRUE(WaitForOverview(w));
    const long paintsBefore = view->PaintCount();
    std::set<int> columns;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            columns.insert(view->PlayheadX());
            return h.status("Position") >= 1500;
        },
        5000));
    // Never more repaints than columns the playhead went through, give or take the first.
    EXPECT_LE(view->PaintCount() - paintsBefore, long(columns.size()) + 3);
    w.cmdPause_Click();
    QTest::qWait(100);
    const long position = h.status("Position");
    EXPECT_NEAR(view->PlayheadX(), OverviewView::ColumnOf(position, 3000, view->width()), 1);
    const long paused = view->PaintCount();
    QTest::qWait(500);
    EXPECT_EQ(view->PaintCount(), paused) << "repainted while paused";
    EXPECT_FALSE(w.audition().PlayheadTimer()->isActive());
}

// The facts of a table of files, each once analysed.
TEST(AuditionStrip, FactsLineOfEachKindOfFile) {
    QTemporaryDir dir;
    const QString d = dir.path();
    const auto sox = [&](const QString& name, const QStringList& format) {
        test::Run(QStringLiteral("sox"),
                  QStringList{QStringLiteral("-n")} + format +
                      QStringList{d + u'/' + name, QStringLiteral("synth"), QStringLiteral("1.25"),
                                  QStringLiteral("sine"), QStringLiteral("1000"),
                                  QStringLiteral("vol"), QStringLiteral("0.5")});
    };
    MakeTone(d, QStringLiteral("01 pcm16.wav"), 1.5);
    sox(QStringLiteral("02 pcm24.wav"),
        {QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
         QStringLiteral("-b"), QStringLiteral("24")});
    sox(QStringLiteral("03 float.wav"),
        {QStringLiteral("-r"), QStringLiteral("96000"), QStringLiteral("-c"), QStringLiteral("2"),
         QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
         QStringLiteral("32")});
    MakeEncoded(d, QStringLiteral("04 lossless.flac"), 1.5);
    MakeMp3(d, QStringLiteral("05 cbr.mp3"), 1.5, {QStringLiteral("-b"), QStringLiteral("128")});
    MakeEncoded(d, QStringLiteral("06 vorbis.ogg"), 1.5);
    MakeEncoded(d, QStringLiteral("07 opus.opus"), 1.5);
    MakeEncoded(d, QStringLiteral("08 apple.aif"), 1.5);
    const QByteArray ixml = "<?xml version=\"1.0\"?><BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE>"
                            "<NOTE>wind &amp; rain</NOTE></BWFXML>";
    WriteTwoPartWav(d, QStringLiteral("09 broadcast.wav"), 12.0, 0.25, 440, 0.25, 440, 2, 48000,
                    BextChunk("Dawn at the lake") + Chunk("iXML", ixml));
    MakeMp3(d, QStringLiteral("10 tagged.mp3"), 1.5,
            {QStringLiteral("-V"), QStringLiteral("2"), QStringLiteral("--tt"),
             QStringLiteral("Dawn chorus"), QStringLiteral("--ta"), QStringLiteral("Field Team")});
    MakeEncoded(d, QStringLiteral("11 tagged.flac"), 1.5);
    ASSERT_TRUE(test::Run(QStringLiteral("metaflac"),
                          {QStringLiteral("--set-tag=TITLE=Creek <b>at</b> night"),
                           QStringLiteral("--set-tag=ARTIST=Field Team"), d + "/11 tagged.flac"}));

    const QString lufs = QStringLiteral(" \u00b7 -\\d+\\.\\d LUFS");
    const struct {
        const char* name;
        QString pattern; // the whole line
    } table[] = {
        {"01 pcm16.wav",
         QStringLiteral("WAV · 44\\.1 kHz · 16-bit · stereo · 0:01\\.500 · peak -6\\.0 dBFS") +
             lufs},
        {"02 pcm24.wav",
         QStringLiteral("WAV · 48 kHz · 24-bit · mono · 0:01\\.250 · peak -6\\.0 dBFS") + lufs},
        {"03 float.wav",
         QStringLiteral("WAV · 96 kHz · 32-bit float · stereo · 0:01\\.250 · peak -6\\.0 dBFS") +
             lufs},
        {"04 lossless.flac",
         QStringLiteral("FLAC · 44\\.1 kHz · 16-bit · stereo · 0:01\\.500 · peak -6\\.0 dBFS") +
             lufs},
        {"05 cbr.mp3",
         QStringLiteral("MP3 · 44\\.1 kHz · 128 kbps · stereo · 0:01\\.5\\d\\d · peak -\\d\\.\\d "
                        "dBFS") +
             lufs},
        {"06 vorbis.ogg",
         QStringLiteral("Ogg Vorbis · 44\\.1 kHz( · \\d+ kbps( VBR)?)? · stereo · 0:01\\.5\\d\\d · "
                        "peak -\\d\\.\\d dBFS") +
             lufs},
        {"07 opus.opus", QStringLiteral("Opus · (48|44\\.1) kHz( · \\d+ kbps( VBR)?)? · stereo · "
                                        "0:01\\.5\\d\\d · peak -\\d\\.\\d dBFS") +
                             lufs},
        {"08 apple.aif",
         QStringLiteral("AIFF · 44\\.1 kHz · 16-bit · stereo · 0:01\\.500 · peak -6\\.0 dBFS") +
             lufs},
        {"09 broadcast.wav",
         QStringLiteral("WAV · 48 kHz · 16-bit · stereo · 0:12 · peak -12\\.0 dBFS") + lufs +
             QStringLiteral(" · Dawn at the lake · scene 12A · take 3 · wind & rain")},
        {"10 tagged.mp3", QStringLiteral("MP3 · 44\\.1 kHz · \\d+ kbps( VBR)? · stereo · "
                                         "0:01\\.5\\d\\d · peak -\\d\\.\\d dBFS") +
                              lufs + QStringLiteral(" · Dawn chorus – Field Team")},
        {"11 tagged.flac",
         QStringLiteral("FLAC · 44\\.1 kHz · 16-bit · stereo · 0:01\\.500 · peak -6\\.0 dBFS") +
             lufs + QStringLiteral(" · Creek <b>at</b> night – Field Team")},
    };
    WindowHarness h(d);
    frmMain& w = h.w();
    w.File1->setPattern(QStringLiteral("*.wav;*.mp3;*.flac;*.ogg;*.opus;*.aif"));
    FactsLine* facts = w.picAudition->Facts();
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const int i = int(Names(*w.File1).indexOf(QString::fromUtf8(row.name)));
        ASSERT_GE(i, 0) << Names(*w.File1).join(u'|').toStdString();
        h.clickFile(i);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return facts->Text().contains(QStringLiteral(" dBFS")); }, 30000))
            << facts->Text().toStdString();
        const QRegularExpression expected(QStringLiteral("^") + row.pattern + u'$');
        EXPECT_TRUE(expected.match(facts->Text()).hasMatch()) << facts->Text().toStdString();
    }
    // One line, cut with an ellipsis; the whole text, markup as written, in the tooltip.
    ASSERT_GT(facts->fontMetrics().horizontalAdvance(facts->Text()), facts->width());
    EXPECT_TRUE(facts->ShownText().endsWith(QChar(0x2026)));
    QTextDocument tip;
    tip.setHtml(facts->toolTip());
    EXPECT_EQ(tip.toPlainText(), facts->Text());
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// A file that has sounded is drawn muted, in this session and the next, also after it was
// renamed; the names, their order and the selection stay as they were.
TEST(AuditionStrip, HeardMarksStayWithTheFileAcrossARenameAndARestart) {
    ToneFolder folder(0.3);
    QTemporaryDir settings;
    const QString a = folder.file(QStringLiteral("a.wav"));
    const QString z = folder.file(QStringLiteral("z.wav"));
    {
        WindowHarness h(folder.path(), true, settings.path());
        frmMain& w = h.w();
        FileListModel& m = Model(w);
        EXPECT_FALSE(m.data(m.index(1), Qt::ForegroundRole).isValid());
        h.clickFile(0);
        EXPECT_TRUE(m.heard(0));
        EXPECT_FALSE(m.heard(1));
        const QVariant muted = m.data(m.index(0), Qt::ForegroundRole);
        ASSERT_TRUE(muted.canConvert<QBrush>());
        EXPECT_NE(muted.value<QBrush>().color(), w.File1->palette().color(QPalette::Text));
        EXPECT_EQ(m.data(m.index(0), Qt::DisplayRole).toString(), QStringLiteral("a.wav"));
        EXPECT_EQ(Names(*w.File1), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                                                QStringLiteral("c.wav")}));
        EXPECT_EQ(SelectedRows(*w.File1), QList<int>{0});

        // Renamed behind the program's back right after it started, and the list read
        // again: the mark follows the file.
        ASSERT_EQ(::rename(toNative(a).constData(), toNative(z).constData()), 0);
        w.File1->Refresh();
        ASSERT_EQ(Names(*w.File1), (QStringList{QStringLiteral("b.wav"), QStringLiteral("c.wav"),
                                                QStringLiteral("z.wav")}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return m.heard(2); }, 15000));
        EXPECT_FALSE(m.heard(0));
        EXPECT_FALSE(m.heard(1));
    }
    WindowHarness h(folder.path(), true, settings.path());
    FileListModel& m = Model(h.w());
    ASSERT_EQ(Names(*h.w().File1), (QStringList{QStringLiteral("b.wav"), QStringLiteral("c.wav"),
                                                QStringLiteral("z.wav")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.heard(2); }, 15000));
    EXPECT_FALSE(m.heard(0));
    EXPECT_FALSE(m.heard(1));
    EXPECT_TRUE(SelectedRows(*h.w().File1).isEmpty());
}

// Strange names play and show their facts; files that cannot be read show their name and
// an empty lane, and nothing crashes.
TEST(AuditionStrip, HostileNamesAndBrokenFilesShowWhatTheyCan) {
    QTemporaryDir dir;
    const QStringList good{QStringLiteral("a \"quoted\" b.wav"),
                           QStringLiteral("back\\slash.wav"),
                           QStringLiteral("new\nline.wav"),
                           QStringLiteral("<span style='color:white'>x.wav"),
                           QStringLiteral("x alias voice1 type AVIVideo.wav"),
                           fromNative(QByteArray("caf\xe9.wav"))};
    for (const QString& n : good) {
        MakeTone(dir.path(), QStringLiteral("t.tmp.wav"), 0.5);
        ASSERT_EQ(::rename(toNative(dir.path() + QStringLiteral("/t.tmp.wav")).constData(),
                           toNative(dir.path() + u'/' + n).constData()),
                  0);
    }
    const QString broken = QStringLiteral("broken.wav");
    const QString empty = QStringLiteral("empty.wav");
    const QString cut = QStringLiteral("cut short.wav");
    ASSERT_TRUE(WriteBytes(toNative(dir.path() + u'/' + broken), "not a sound file, only text\n"));
    ASSERT_TRUE(WriteBytes(toNative(dir.path() + u'/' + empty), {}));
    const QByteArray whole =
        ReadBytes(toNative(MakeTone(dir.path(), QStringLiteral("whole.tmp.wav"), 2.0)));
    ASSERT_TRUE(WriteBytes(toNative(dir.path() + u'/' + cut), whole.left(whole.size() / 4)));
    QFile::remove(dir.path() + QStringLiteral("/whole.tmp.wav"));

    WindowHarness h(dir.path());
    frmMain& w = h.w();
    AuditionStrip* strip = w.picAudition;
    ASSERT_EQ(w.File1->ListCount(), good.size() + 3);
    for (int i = 0; i < w.File1->ListCount(); ++i) {
        const QString name = w.File1->List(i);
        SCOPED_TRACE(displayName(name).toStdString());
        h.dialogs->warnings.clear();
        h.clickFile(i);
        if (name == broken || name == empty) {
            EXPECT_EQ(h.dialogs->warnings.size(), 1);
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return strip->Facts()->Text() ==
                           name + QStringLiteral(" \u00b7 cannot be read as sound");
                },
                10000))
                << strip->Facts()->Text().toStdString();
            EXPECT_FALSE(strip->Overview()->HasOverview());
            EXPECT_EQ(strip->Overview()->PlayheadX(), -1);
            continue;
        }
        EXPECT_TRUE(h.dialogs->warnings.isEmpty());
        ASSERT_TRUE(WaitForOverview(w));
        // The facts line is one line of the file's facts, whatever its name.
        EXPECT_TRUE(strip->Facts()->Text().startsWith(QStringLiteral("WAV \u00b7 44.1 kHz")))
            << strip->Facts()->Text().toStdString();
        EXPECT_FALSE(strip->Facts()->Text().contains(u'\n'));
        if (name == cut) { // what decodes of it, about half a second
            EXPECT_TRUE(strip->Facts()->Text().contains(QStringLiteral("0:00.")))
                << strip->Facts()->Text().toStdString();
        }
        EXPECT_TRUE(Model(w).heard(i));
    }
}

// While the analysis works through a large folder, a click sounds at once: its first
// block reaches the sound server before the folder's analysis is through.
TEST(AuditionStrip, AClickSoundsWhileALargeFolderIsAnalysed) {
    QTemporaryDir dir;
    constexpr int kFiles = 300;
    const QString first = MakeTone(dir.path(), QStringLiteral("take 000.wav"), 2.0);
    QStringList paths{first};
    for (int i = 1; i < kFiles; ++i) {
        paths << dir.path() + QStringLiteral("/take %1.wav").arg(i, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(first, paths.back()));
    }
    Recorder rec;
    ASSERT_TRUE(rec.Start());
    WindowHarness h(dir.path());
    frmMain& w = h.w();
    const auto analysed = [&] {
        int n = 0;
        for (const QString& p : paths)
            n += w.analyzer().Find(toNative(p).toStdString()) != nullptr;
        return n;
    };
    // The analysis is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysed() > 0; }, 30000));
    h.clickFile(kFiles - 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.status("Position") > 0; }, 10000));
    const int whenHeard = analysed();
    EXPECT_LT(whenHeard, kFiles) << "the click sounded only after the whole folder";
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.status("Position") >= 500; }, 10000));
    w.cmdStop_Click();
    EXPECT_GT(AnalyseTone(rec.Stop()).loudSeconds, 0.05);
    std::printf("analysed when the click sounded: %d of %d\n", whenHeard, kFiles);
}

// Another folder shown: the strip and the caption show the file that plays, or nothing.
// Playing or paused, the file sounds on and stays on show until it ends; ended or stopped,
// it is closed at once. Either way the new folder's files play as usual, also Ctrl+A on
// the row where the old file stood.
TEST(AuditionStrip, AnotherFolderShowsWhatPlaysOrNothing) {
    enum class Then { End, Stop, PlayOn, Pause };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"ended", Then::End},
        {"stopped", Then::Stop},
        {"playing", Then::PlayOn},
        {"paused", Then::Pause},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToneFolder old(1.0);
        ToneFolder next(1.0, {QStringLiteral("x.wav"), QStringLiteral("y.wav")});
        WindowHarness h(old.path());
        frmMain& w = h.w();
        h.clickFile(0);
        ASSERT_EQ(w.windowTitle(), QStringLiteral("a.wav - Sonivane"));
        ASSERT_TRUE(WaitForOverview(w));
        if (c.then == Then::End)
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Idle; }, 5000));
        else if (c.then == Then::Stop)
            w.cmdStop_Click();
        else if (c.then == Then::Pause)
            w.cmdPause_Click();

        const QString facts = w.picAudition->Facts()->Text();
        ASSERT_FALSE(facts.isEmpty());
        w.Dir1->setPath(next.path());
        ASSERT_EQ(Names(*w.File1), (QStringList{QStringLiteral("x.wav"), QStringLiteral("y.wav")}));
        if (c.then == Then::PlayOn || c.then == Then::Pause) {
            EXPECT_EQ(w.windowTitle(), QStringLiteral("a.wav - Sonivane"));
            EXPECT_TRUE(w.picAudition->Overview()->HasOverview());
            EXPECT_EQ(w.picAudition->Facts()->Text(), facts);
            if (c.then == Then::Pause)
                w.cmdPause_Click();
            EXPECT_EQ(w.State(), PlaybackState::Playing);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.State() == PlaybackState::Idle; }, 5000));
        }
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Sonivane"));
        EXPECT_FALSE(w.picAudition->Overview()->HasOverview());
        EXPECT_TRUE(w.picAudition->Facts()->Text().isEmpty())
            << w.picAudition->Facts()->Text().toStdString();
        EXPECT_EQ(h.status("Position"), -1); // nothing open
        EXPECT_EQ(w.State(), PlaybackState::Idle);

        w.File1->setFocus();
        QTest::keyClick(w.File1, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("x.wav - Sonivane"));
        EXPECT_EQ(w.State(), PlaybackState::Playing);
        EXPECT_FALSE(w.picAudition->Facts()->Text().isEmpty());
    }
}
