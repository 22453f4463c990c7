// The facts line's data for each kind of file a sorter meets, checked against what sox
// reports of the same file (and, where sox reads nothing, against what the encoder was
// told to make).
#include "analysis/FileFacts.h"
#include "AnalysisFixtures.h"
#include "analysis/Analysis.h"
#include "analysis/Ixml.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace sonivane {
namespace {

using test::Native;
using test::Run;

// What soxi says of a file: one value per option.
QString Soxi(const QString& option, const QString& path) {
    QByteArray out;
    // A failed run gives an empty string, which never equals a QString::number result, so a
    // missing or failing soxi makes the comparison fail rather than pass; trimmed() drops the
    // newline soxi prints after the value.
    if (!Run(QStringLiteral("soxi"), {option, path}, &out))
        return {};
    return QString::fromUtf8(out).trimmed();
}

// One row per fixture: make builds the file, and the other fields are the facts the reader must
// report for it.
struct FactsCase {
    // Several makers ignore path and write into dir under their own file name, so this must match
    // that name or the test opens a file that does not exist.
    const char* name; // the file's name, and the case's
    std::function<bool(const QString& dir, const QString& path)> make;
    const char* format;
    int rate, channels, bitDepth;
    bool floatSamples;
    // When maxKbps is 0 the test expects a bit rate of 0 and skips the VBR check; otherwise any
    // rate in the range passes, because a VBR encoder picks its own average.
    int minKbps, maxKbps; // 0, 0: no bit rate
    bool vbr;
    // When false, the decoded frame count is checked against the length the encoder was given
    // instead.
    bool soxReads; // compare rate, channels, length and depth with soxi
    // Both tags default to empty, so untagged rows expect the reader to return no title or artist.
    const char* title = "";
    const char* artist = "";
};

// Synthesises a 440 Hz sine at half volume from sox's null input; formatArgs come before the path
// so they set the output format. For example, 44100 Hz for the default 1 s gives 44100 frames.
bool Sox(const QString& path, QStringList formatArgs, double seconds = 1.0) {
    QStringList args{QStringLiteral("-n")};
    args << formatArgs << path << QStringLiteral("synth") << QString::number(seconds)
         << QStringLiteral("sine") << QStringLiteral("440") << QStringLiteral("vol")
         << QStringLiteral("0.5");
    return Run(QStringLiteral("sox"), args);
}

const FactsCase kCases[] = {
    {"w16.wav",
     [](const QString&, const QString& p) {
         return Sox(p, {"-r", "44100", "-c", "2", "-b", "16"});
     },
     "WAV", 44100, 2, 16, false, 0, 0, false, true},
    {"w24.wav",
     [](const QString&, const QString& p) {
         return Sox(p, {"-r", "48000", "-c", "1", "-b", "24"});
     },
     "WAV", 48000, 1, 24, false, 0, 0, false, true},
    {"w32f.wav",
     [](const QString&, const QString& p) {
         return Sox(p, {"-r", "96000", "-c", "2", "-e", "floating-point", "-b", "32"});
     },
     "WAV", 96000, 2, 32, true, 0, 0, false, true},
    {"a.flac",
     [](const QString& d, const QString&) {
         return !test::MakeEncoded(d, QStringLiteral("a.flac"), 1.0, 440, 44100, 2).isEmpty();
     },
     "FLAC", 44100, 2, 16, false, 0, 0, false, true},
    {"tagged.flac",
     [](const QString& d, const QString& p) {
         // sox first writes a 24-bit WAV beside the target, and flac encodes it with two tags; the
         // expected depth of 24 comes from that WAV.
         const QString wav = d + QStringLiteral("/for-flac.wav");
         return Sox(wav, {"-r", "48000", "-c", "2", "-b", "24"}) &&
                Run(QStringLiteral("flac"), {"--silent", "--force", "-T", "TITLE=Dawn chorus", "-T",
                                             "ARTIST=Field Unit", "-o", p, wav});
     },
     "FLAC", 48000, 2, 24, false, 0, 0, false, true, "Dawn chorus", "Field Unit"},
    {"cbr.mp3",
     [](const QString& d, const QString&) {
         // Lossy MP3 has no sample depth, so 0 is expected, and sox is not asked about it.
         return !test::MakeMp3(d, QStringLiteral("cbr.mp3"), 2.0, {"-b", "128"}).isEmpty();
     },
     "MP3", 44100, 2, 0, false, 128, 128, false, false},
    {"vbr.mp3",
     [](const QString& d, const QString&) {
         // LAME's -V 2 is variable rate, so only the 32 to 320 kbps range and the VBR flag are
         // checked.
         return !test::MakeMp3(d, QStringLiteral("vbr.mp3"), 2.0, {"-V", "2"}).isEmpty();
     },
     "MP3", 44100, 2, 0, false, 32, 320, true, false},
    {"tagged.mp3",
     [](const QString& d, const QString&) {
         return !test::MakeMp3(
                     d, QStringLiteral("tagged.mp3"), 2.0,
                     {"-b", "192", "--add-id3v2", "--tt", "Night rain", "--ta", "Ana Ruiz"})
                     .isEmpty();
     },
     "MP3", 44100, 2, 0, false, 192, 192, false, false, "Night rain", "Ana Ruiz"},
    {"a.ogg",
     [](const QString& d, const QString&) {
         // sox reads Ogg, but the expected depth is 0, so the bitDepth > 0 guard below skips the
         // depth comparison.
         return !test::MakeEncoded(d, QStringLiteral("a.ogg"), 1.0, 440, 44100, 2).isEmpty();
     },
     "Ogg Vorbis", 44100, 2, 0, false, 16, 500, true, true},
    {"a.opus",
     [](const QString& d, const QString&) {
         return !test::MakeEncoded(d, QStringLiteral("a.opus"), 1.0, 440, 48000, 2).isEmpty();
     },
     "Opus", 48000, 2, 0, false, 16, 500, true, false},
    {"a.aif",
     [](const QString& d, const QString&) {
         return !test::MakeEncoded(d, QStringLiteral("a.aif"), 1.0, 440, 22050, 1).isEmpty();
     },
     "AIFF", 22050, 1, 16, false, 0, 0, false, true},
};

// Lets gtest print a failing parameter as its file name rather than as raw bytes.
void PrintTo(const FactsCase& c, std::ostream* os) {
    *os << c.name;
}

class FactsTable : public testing::TestWithParam<FactsCase> {};

TEST_P(FactsTable, MatchWhatSoxAndTheEncoderSay) {
    const FactsCase& c = GetParam();
    // The directory and every file made in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.path() + u'/' + QString::fromUtf8(c.name);
    ASSERT_TRUE(c.make(dir.path(), path)) << c.name;

    const AnalysisResult<FileFacts> facts = ReadFileFacts(Native(path));
    ASSERT_TRUE(facts) << facts.message();
    EXPECT_EQ(facts->format, c.format);
    EXPECT_EQ(facts->rate, c.rate);
    EXPECT_EQ(facts->channels, c.channels);
    EXPECT_EQ(facts->bitDepth, c.bitDepth);
    EXPECT_EQ(facts->floatSamples, c.floatSamples);
    if (c.maxKbps == 0) {
        EXPECT_EQ(facts->bitRateKbps, 0);
    } else {
        EXPECT_GE(facts->bitRateKbps, c.minKbps);
        EXPECT_LE(facts->bitRateKbps, c.maxKbps);
        EXPECT_EQ(facts->variableBitRate, c.vbr);
    }
    EXPECT_EQ(facts->title, c.title);
    EXPECT_EQ(facts->artist, c.artist);

    // The analysis keeps the facts and counts the frames that decode.
    std::atomic<bool> cancel{false};
    // cancel stays false, so the analysis runs to the end of the file.
    const AnalysisResult<Analysis> a = AnalyseFile(Native(path), cancel);
    ASSERT_TRUE(a) << a.message();
    EXPECT_EQ(a->facts.format, c.format);
    EXPECT_EQ(a->facts.title, c.title);
    if (c.soxReads) {
        EXPECT_EQ(QString::number(facts->rate), Soxi(QStringLiteral("-r"), path));
        EXPECT_EQ(QString::number(facts->channels), Soxi(QStringLiteral("-c"), path));
        // Frames come from the full analysis, not from ReadFileFacts, because the analysis counts
        // the frames that actually decode.
        EXPECT_EQ(QString::number(a->facts.frames), Soxi(QStringLiteral("-s"), path));
        if (c.bitDepth > 0) {
            EXPECT_EQ(QString::number(facts->bitDepth), Soxi(QStringLiteral("-b"), path));
        }
    } else {
        // MP3 and Opus: the length the encoder was given (gapless), within one MPEG frame.
        const double seconds =
            QString::fromUtf8(c.name).endsWith(QStringLiteral(".mp3")) ? 2.0 : 1.0;
        // For MP3 the expected length is 2.0 × 44100 = 88200 frames, and the count passes anywhere
        // from 87048 to 89352.
        EXPECT_NEAR(double(a->facts.frames), seconds * c.rate, 1152) << c.name;
    }
}

// gtest test names allow only letters, digits and underscores, so for example w16.wav becomes
// w16_wav.
INSTANTIATE_TEST_SUITE_P(Fixtures, FactsTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FactsCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The iXML carries fields the facts do not use (PROJECT, TRACK_LIST); the TAKE is padded with
// spaces and the NOTE has entities, so the expected values show trimming and entity decoding.
TEST(BroadcastWav, DescriptionFromBextAndSceneTakeNoteFromIxml) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("take.wav"));
    const QByteArray ixml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML><IXML_VERSION>1.61</IXML_VERSION>"
        "<PROJECT>Harbour</PROJECT><SCENE>12A</SCENE><TAKE> 3 </TAKE>"
        "<NOTE>door &amp; window &lt;open&gt;</NOTE>"
        "<TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST></BWFXML>";
    ASSERT_TRUE(test::WriteBytes(QFile::encodeName(path),
                                 test::BroadcastWav("Kitchen, early morning", ixml)));
    const AnalysisResult<FileFacts> facts = ReadFileFacts(Native(path));
    ASSERT_TRUE(facts) << facts.message();
    EXPECT_EQ(facts->format, "WAV");
    EXPECT_EQ(facts->bitDepth, 16);
    EXPECT_EQ(facts->channels, 1);
    EXPECT_EQ(facts->description, "Kitchen, early morning");
    EXPECT_EQ(facts->scene, "12A");
    EXPECT_EQ(facts->take, "3");
    EXPECT_EQ(facts->note, "door & window <open>");
    // sox still reads the file as a plain WAV and reports 4410 samples.
    EXPECT_EQ(Soxi(QStringLiteral("-s"), path), QStringLiteral("4410"));
}

// 300 bytes are written with no NUL after them; the expected 256 shows the reader stops at the
// field's size rather than reading on into what follows.
TEST(BroadcastWav, AFullDescriptionWithoutItsNulIsCutAtItsField) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.wav"));
    ASSERT_TRUE(test::WriteBytes(QFile::encodeName(path),
                                 test::BroadcastWav(QByteArray(300, 'd'), QByteArray())));
    const AnalysisResult<FileFacts> facts = ReadFileFacts(Native(path));
    ASSERT_TRUE(facts) << facts.message();
    EXPECT_EQ(facts->description, std::string(256, 'd'));
    EXPECT_TRUE(facts->scene.empty());
}

// Field recorders' iXML as it comes: padded, unfinished, with CDATA, or not XML at all.
TEST(Ixml, ReadsLenientlyAndBounded) {
    struct Case {
        std::string xml;
        IxmlFields want;
    };
    // The NULs inside the literal are why the string below is built with sizeof - 1; a std::string
    // made from the bare pointer would stop at the first NUL.
    static constexpr char kPadded[] = "<BWFXML><SCENE>4</SCENE>\0\0<TAKE>9</TAKE>";
    // An unclosed TAKE yields nothing, CDATA is kept verbatim, a 5000-byte scene is cut to
    // kMaxIxmlField, an unknown entity is left as written, and text after NUL padding is not read.
    const Case cases[] = {
        {"<BWFXML><SCENE>1</SCENE><TAKE>2</TAKE><NOTE>n</NOTE></BWFXML>", {"1", "2", "n"}},
        {"<BWFXML><SCENE>1</SCENE><TAKE>2", {"1", "", ""}},
        {"<BWFXML><NOTE><![CDATA[a <b> & c]]></NOTE></BWFXML>", {"", "", "a <b> & c"}},
        {std::string(kPadded, sizeof kPadded - 1), {"4", "", ""}},
        {"not xml at all", {"", "", ""}},
        {"<SCENE>" + std::string(5000, 'x') + "</SCENE>",
         {std::string(kMaxIxmlField, 'x'), "", ""}},
        {"<NOTE>&amp;&lt;&gt;&quot;&apos;&unknown;</NOTE>", {"", "", "&<>\"'&unknown;"}},
    };
    for (const Case& c : cases) {
        const IxmlFields f = ParseIxml(c.xml);
        // The first 60 bytes of the input name the failing case without printing 5000 x's.
        EXPECT_EQ(f.scene, c.want.scene) << c.xml.substr(0, 60);
        EXPECT_EQ(f.take, c.want.take) << c.xml.substr(0, 60);
        EXPECT_EQ(f.note, c.want.note) << c.xml.substr(0, 60);
    }
}

} // namespace
} // namespace sonivane
