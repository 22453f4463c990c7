// Sound that ends before its file does (a part that cannot be decoded, a read error, a
// file cut short while it plays) is logged as one warning per opened file through
// sonivane.media, naming the file and the cause; good files log nothing.
#include "MediaCommands.h"
#include "SlowMount.h"
#include "platform/log/QtMediaLog.h"
#include "platform/media/MediaChannel.h"
#include "platform/media/MediaLog.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>

namespace sonivane {
namespace {

using namespace std::chrono_literals;
using test::OpenCmd;
using test::WaitFor;

// Bytes that no decoder can read as sound, the same on every run.
QByteArray Junk(qsizetype size) {
    std::mt19937 random(15);
    QByteArray junk(size, '\0');
    for (char& c : junk)
        c = char(random() & 0xff);
    return junk;
}

// The bytes of `path` with `junk` over `size` bytes from its middle.
bool OverwriteMiddle(const std::string& path, qsizetype size) {
    QByteArray bytes = test::ReadBytes(QByteArray::fromStdString(path));
    if (bytes.size() < 4 * size)
        return false;
    bytes.replace(bytes.size() / 2 - size / 2, size, Junk(size));
    return test::WriteBytes(QByteArray::fromStdString(path), bytes);
}

// Gives a file made by the test helpers a name of raw bytes; its new path, or "".
std::string MoveTo(const QString& made, const std::string& path) {
    return ::rename(made.toStdString().c_str(), path.c_str()) == 0 ? path : std::string();
}

bool KeepFirstHalf(const std::string& path) {
    const QByteArray bytes = test::ReadBytes(QByteArray::fromStdString(path));
    return test::WriteBytes(QByteArray::fromStdString(path), bytes.left(bytes.size() / 2));
}

class DecodeWarningTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(Folder(), ignored);
    }
    std::string Folder() const { return dir_.path().toStdString(); }
    std::int64_t Status(const char* item) {
        std::string answer;
        const std::uint32_t r = ch_.SendString(std::string("status voice1 ") + item, &answer, 100);
        EXPECT_EQ(r, 0u) << item;
        return r == 0 ? std::stoll(answer) : -1;
    }
    // Plays from ms until the sound ends (where the file does, or where it breaks).
    void PlayToTheEnd(std::int64_t fromMs) {
        ASSERT_EQ(ch_.SendString("seek voice1 to " + std::to_string(fromMs)), 0u);
        ASSERT_EQ(ch_.SendString("play voice1"), 0u);
        EXPECT_TRUE(WaitFor([&] { return Status("position") == Status("length"); }, 15000ms));
    }
    QList<test::LogLine> Warnings() const {
        return log_.Lines(QtWarningMsg, QStringLiteral("sonivane.media"));
    }
    static std::string Dump(const QList<test::LogLine>& lines) {
        std::string out;
        for (const test::LogLine& l : lines)
            out += l.text.toStdString() + '\n';
        return out;
    }

    QTemporaryDir dir_;
    test::LogCapture log_;
    QtMediaLog sink_;
    const InstallMediaLog install_{sink_};
    MediaChannel ch_;
};

struct Damage {
    const char* what;
    std::string name;    // native bytes
    QString shown;       // the name as the log shows it, between quotes
    const char* cause;   // part of the warning's text (libFLAC names lost sync or an unknown error)
    std::int64_t fromMs; // where playing starts: a little before the damage
    double endsBefore;   // the sound ends before this second of the file
};

// Each damaged file, played twice and opened twice: one warning per open, naming the
// file (quotes escaped, a line break as \n, bytes that are not UTF-8 shown as U+FFFD),
// the place in seconds and the library's cause.
TEST_F(DecodeWarningTest, DamageInsideTheAudioIsLoggedOncePerOpenedFile) {
    const QString folder = dir_.path();
    const std::string flac = MoveTo(test::MakeEncoded(folder, QStringLiteral("a.flac"), 3.0),
                                    Folder() + "/lost \"sync\".flac");
    ASSERT_TRUE(OverwriteMiddle(flac, 20000));
    // Junk in an MP3: libmpg123 skips what it can and ends quietly where it loses the
    // stream; the Info tag that lame writes tells the length it should have had.
    const std::string mp3 =
        MoveTo(test::MakeMp3(folder, QStringLiteral("b.mp3"), 6.0, {"-b", "128"}),
               Folder() + "/caf\xe9 junk.mp3");
    ASSERT_TRUE(OverwriteMiddle(mp3, 20000));
    const std::string cutMp3 =
        MoveTo(test::MakeMp3(folder, QStringLiteral("c.mp3"), 6.0, {"-V", "2"}),
               Folder() + "/line\nbreak.mp3");
    ASSERT_TRUE(KeepFirstHalf(cutMp3));

    const Damage cases[] = {
        {"junk in a FLAC", flac, QStringLiteral("lost \\\"sync\\\".flac"), "flac decoder", 0, 2.0},
        {"junk in an MP3", mp3, QStringLiteral("caf\uFFFD junk.mp3"),
         "before the 6.000 s its Info tag gives", 2000, 4.0},
        {"an MP3 cut short", cutMp3, QStringLiteral("line\\nbreak.mp3"),
         "before the 6.000 s its Info tag gives", 2000, 3.5},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        const qsizetype before = Warnings().size();
        for (int open = 1; open <= 2; ++open) {
            ASSERT_EQ(ch_.SendString(OpenCmd(d.name)), 0u);
            PlayToTheEnd(d.fromMs);
            PlayToTheEnd(d.fromMs); // the same opened file again: no second warning
            ASSERT_EQ(ch_.SendString("close voice1"), 0u);
            const QList<test::LogLine> lines = Warnings().mid(before);
            ASSERT_EQ(lines.size(), open) << Dump(lines);
            const QString text = lines.last().text;
            EXPECT_TRUE(text.startsWith(QStringLiteral("cannot decode \"") + folder + u'/' +
                                        d.shown + u'"'))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String(d.cause))) << text.toStdString();
            const QRegularExpressionMatch at =
                QRegularExpression(QStringLiteral(" after (\\d+\\.\\d{3}) s: ")).match(text);
            ASSERT_TRUE(at.hasMatch()) << text.toStdString();
            EXPECT_GE(at.captured(1).toDouble(), double(d.fromMs) / 1000 - 0.01);
            EXPECT_LT(at.captured(1).toDouble(), d.endsBefore);
        }
    }
}

// A disk that fails inside the file (a bad sector: EIO from the file system) and a file
// cut short by another program while it plays, where the header still claims the rest.
TEST_F(DecodeWarningTest, ReadErrorsAndFilesCutWhilePlayingAreLogged) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no FUSE here";
    QTemporaryDir source, mountPoint;
    ASSERT_TRUE(source.isValid() && mountPoint.isValid());
    // 16-bit stereo at 44.1 kHz: 176400 bytes a second; the MP3 128 kbit/s: 16000.
    test::MakeTone(source.path(), QStringLiteral("bad sector.wav"), 4.0);
    test::MakeMp3(source.path(), QStringLiteral("bad sector.mp3"), 30.0, {"-b", "128"});
    constexpr long long kFailFrom = 300000; // 1.7 s into the WAV, 18.7 s into the MP3
    test::SlowMount disk(source.path(), mountPoint.path(), 0, 0, kFailFrom);
    ASSERT_TRUE(disk.Mounted());
    const struct {
        const char* name;
        std::int64_t fromMs;
        double endsBefore;
    } cases[] = {{"bad sector.wav", 1000, 1.8}, {"bad sector.mp3", 17000, 18.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = Warnings().size();
        const QString path = mountPoint.path() + u'/' + QLatin1String(c.name);
        ASSERT_EQ(ch_.SendString(OpenCmd(path.toStdString())), 0u);
        PlayToTheEnd(c.fromMs);
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
        const QList<test::LogLine> lines = Warnings().mid(before);
        ASSERT_EQ(lines.size(), 1) << Dump(lines);
        EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("cannot decode \"") + path + u'"'));
        EXPECT_TRUE(lines[0].text.endsWith(
            QStringLiteral(": read error: Input/output error; the sound ends there")))
            << lines[0].text.toStdString();
        const QRegularExpressionMatch at =
            QRegularExpression(QStringLiteral(" after (\\d+\\.\\d{3}) s: ")).match(lines[0].text);
        ASSERT_TRUE(at.hasMatch());
        EXPECT_LT(at.captured(1).toDouble(), c.endsBefore);
    }

    // Cut to half while the first second plays: libsndfile took the length from the
    // header at the open, and the reads end early.
    const std::string wav =
        test::MakeTone(dir_.path(), QStringLiteral("rewritten.wav"), 6.0).toStdString();
    const qsizetype before = Warnings().size();
    ASSERT_EQ(ch_.SendString(OpenCmd(wav)), 0u);
    ASSERT_EQ(ch_.SendString("play voice1"), 0u);
    ASSERT_TRUE(WaitFor([&] { return Status("position") > 100; }));
    const qsizetype audio = test::ReadBytes(QByteArray::fromStdString(wav)).indexOf("data") + 8;
    ASSERT_GT(audio, 8);
    ASSERT_EQ(::truncate(wav.c_str(), off_t(audio + 3 * 176400)), 0);
    EXPECT_TRUE(WaitFor([&] { return Status("position") == Status("length"); }, 10000ms));
    EXPECT_NEAR(double(Status("length")), 3000, 50);
    ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    const QList<test::LogLine> lines = Warnings().mid(before);
    ASSERT_EQ(lines.size(), 1) << Dump(lines);
    EXPECT_EQ(lines[0].text,
              QStringLiteral("cannot decode \"") + QString::fromStdString(wav) +
                  QStringLiteral("\" after 3.000 s: the sound ends before the 6.000 s its "
                                 "header gives; the sound ends there"));
}

// Good files of every decoder's kind play to their end without a warning: the normal
// end of a file is no failure.
TEST_F(DecodeWarningTest, GoodFilesLogNothing) {
    const QString folder = dir_.path();
    std::vector<std::string> files;
    for (const char* name : {"g.wav", "g.flac", "g.ogg", "g.opus", "g.aiff"})
        files.push_back(test::MakeEncoded(folder, QLatin1String(name), 1.0).toStdString());
    files.push_back(
        test::MakeEncoded(folder, QStringLiteral("g12.wav"), 1.0, 440, 48000, 12).toStdString());
    const QStringList lameShapes[] = {{"-b", "128"}, {"-V", "2"}, {"-b", "128", "-t"}};
    int i = 0;
    for (const QStringList& lame : lameShapes)
        files.push_back(
            test::MakeMp3(folder, QStringLiteral("g%1.mp3").arg(++i), 1.0, lame).toStdString());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(ch_.SendString(OpenCmd(file)), 0u);
        PlayToTheEnd(0);
        PlayToTheEnd(500); // a seek, and the end again
        ASSERT_EQ(ch_.SendString("close voice1"), 0u);
    }
    EXPECT_TRUE(Warnings().isEmpty()) << Dump(Warnings());
}

} // namespace
} // namespace sonivane
