/*
 * Tests path helpers: the byte round trip through fromNative and toNative, joining and trimming
 * separators, and finding parents. It also tests folder identity through canonical paths,
 * DirectoryReader's listing of sound files and subfolders, its logging of failed reads, and
 * NaturalLess ordering. Real temporary folders are used wherever the file system decides the
 * outcome. Files and links are made with POSIX calls so that names which are not UTF-8 reach the
 * disk unchanged.
 */
#include "platform/files/Paths.h"
#include "platform/files/DirectoryReader.h"
#include "platform/files/NativePath.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sonivane;

// Every sequence, invalid or overlong UTF-8 and a cut-off sequence included, must come back byte
// for byte after fromNative and toNative.
TEST(NativePath, RoundTripsEveryByteSequence) {
    const QByteArray cases[] = {"plain.wav",
                                "caf\xc3\xa9.wav",
                                "latin1 caf\xe9.wav",
                                "\xff\xfe\x80.mp3",
                                "emoji \xf0\x9f\x8e\xb5.wav",
                                "overlong \xc0\xaf.wav",
                                "surrogate \xed\xa0\x80.wav",
                                "truncated \xe2\x82"};
    for (const QByteArray& bytes : cases)
        EXPECT_EQ(toNative(fromNative(bytes)), bytes) << bytes.toHex().constData();
    // Valid UTF-8 decodes exactly as QString::fromUtf8 does, so ordinary names are not escaped.
    EXPECT_EQ(fromNative(QByteArray("caf\xc3\xa9")), QString::fromUtf8("caf\xc3\xa9"));
}

TEST(Paths, SeparatorsTable) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {{"/", "a.wav", "/a.wav"},
                 {"/music", "a.wav", "/music/a.wav"},
                 {"/music/", "a.wav", "/music/a.wav"},
                 {"/My Music", "a b.wav", "/My Music/a b.wav"}};
    // JoinPath adds a slash only when the folder does not already end in one, so "/" and "/music/"
    // give no doubled slash.
    for (const Case& c : cases)
        EXPECT_EQ(JoinPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.joined));

    // The root keeps its only slash.
    EXPECT_EQ(StripTrailingSeparator(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(StripTrailingSeparator(QStringLiteral("/a/")), QStringLiteral("/a"));
    EXPECT_EQ(StripTrailingSeparator(QStringLiteral("/a")), QStringLiteral("/a"));
    QString root = QStringLiteral("/"), empty, folder = QStringLiteral("/opt");
    AddTrailingSeparator(root);
    // An empty path stays empty; no lone slash is added.
    AddTrailingSeparator(empty);
    AddTrailingSeparator(folder);
    EXPECT_EQ(root, QStringLiteral("/"));
    EXPECT_EQ(empty, QString());
    EXPECT_EQ(folder, QStringLiteral("/opt/"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/a/b")), QStringLiteral("/a"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/a")), QStringLiteral("/"));
    // The root has no parent and gives an empty string.
    EXPECT_EQ(ParentFolder(QStringLiteral("/")), QString());
}

TEST(Paths, SameDirectoryFollowsOtherSpellingsAndLinks) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + QStringLiteral("/music");
    // Made beside "music" and differing only in case, so a case-sensitive file system holds two
    // folders that SameDirectory must keep apart.
    const QString b = tmp.path() + QStringLiteral("/Music");
    ASSERT_TRUE(QDir().mkdir(a));
    ASSERT_TRUE(QDir().mkdir(b));
    ASSERT_EQ(::symlink(toNative(a).constData(),
                        toNative(tmp.path() + QStringLiteral("/link")).constData()),
              0);
    EXPECT_TRUE(SameDirectory(a, a + u'/'));
    EXPECT_TRUE(SameDirectory(a, tmp.path() + QStringLiteral("/./music")));
    EXPECT_TRUE(SameDirectory(a, tmp.path() + QStringLiteral("/link")));
    EXPECT_FALSE(SameDirectory(a, b));
    EXPECT_FALSE(SameDirectory(a, tmp.path() + QStringLiteral("/missing")));
    // A missing path has no canonical form, so the result is empty.
    EXPECT_TRUE(getCanonicalPath(tmp.path() + QStringLiteral("/missing")).isEmpty());
    EXPECT_EQ(getCanonicalPath(tmp.path() + QStringLiteral("/link")), getCanonicalPath(a));
}

TEST(DirectoryReader, ListsSoundFilesCaseBlindInNaturalOrder) {
    QTemporaryDir tmp;
    const QByteArray dir = toNative(tmp.path());
    // The names mix matching suffixes in any case, a hidden file, names whose suffixes do not
    // match, and a name with a byte that is not UTF-8; a folder named like a sound file is added
    // next.
    for (const char* name : {"10.wav", "2.wav", "B.WAV", "a.mp3", ".hidden.wav", "notes.txt",
                             "x.wav.bak", "\xff odd.wav", "1.Mp3"}) {
        const int fd = ::open((dir + '/' + name).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir((dir + "/folder.wav").constData(), 0755), 0);

    QStringList names;
    ASSERT_TRUE(
        ReadMatchingFiles(tmp.path(), PatternSuffixes(QStringLiteral("*.wav;*.mp3")), names));
    // The hidden file, notes.txt, x.wav.bak and the folder are left out; numbers compare by value
    // (1, 2, 10) and letters without case ("a.mp3" before "B.WAV").
    QStringList expected{QStringLiteral("1.Mp3"),  QStringLiteral("2.wav"),
                         QStringLiteral("10.wav"), QStringLiteral("a.mp3"),
                         QStringLiteral("B.WAV"),  fromNative(QByteArray("\xff odd.wav"))};
    EXPECT_EQ(names, expected);

    QStringList folders;
    ASSERT_TRUE(ReadSubfolders(tmp.path(), folders));
    // The folder named "folder.wav" is the only subfolder.
    EXPECT_EQ(folders, QStringList{QStringLiteral("folder.wav")});
    // A missing folder makes ReadMatchingFiles return false.
    EXPECT_FALSE(ReadMatchingFiles(tmp.path() + QStringLiteral("/missing"),
                                   {QStringLiteral(".wav")}, names));
}

// A folder that cannot be read fails with its kind and is logged with its path: a
// missing one (the saved folder may be gone) only at debug level.
TEST(DirectoryReader, FolderThatCannotBeReadIsLoggedWithItsCause) {
    QTemporaryDir tmp;
    const QString file = tmp.path() + QStringLiteral("/take.wav");
    const int fd = ::open(toNative(file).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const struct {
        const char* what;
        QString folder;
        FileError kind;
        int warnings;
        int debugLines;
    } cases[] = {
        {"missing", tmp.path() + QStringLiteral("/missing"), FileError::NotFound, 0, 1},
        {"a file", file, FileError::NotAFolder, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::LogCapture log(QStringLiteral("sonivane.*.debug=true"));
        // The list starts with a stale entry, so the check below shows that a failed read clears
        // it.
        QStringList names{QStringLiteral("stale")};
        const FileResult read = ReadSubfolders(c.folder, names);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.kind(), c.kind);
        EXPECT_TRUE(names.isEmpty());
        const auto warnings = log.Lines(QtWarningMsg, QStringLiteral("sonivane.files"));
        const auto debug = log.Lines(QtDebugMsg, QStringLiteral("sonivane.files"));
        ASSERT_EQ(warnings.size(), c.warnings);
        ASSERT_EQ(debug.size(), c.debugLines);
        const QString line = c.warnings > 0 ? warnings[0].text : debug[0].text;
        // The logged line is the result's own message and holds the folder's path.
        EXPECT_EQ(line, read.message());
        EXPECT_TRUE(line.contains(c.folder)) << line.toStdString();
    }
}

TEST(DirectoryReader, NaturalOrderIsTotal) {
    EXPECT_TRUE(NaturalLess(QStringLiteral("a2"), QStringLiteral("a10")));
    EXPECT_TRUE(NaturalLess(QStringLiteral("A.wav"), QStringLiteral("b.wav")));
    // "a.wav" and "A.wav" order one way only, so names that differ only in case still get a strict
    // order.
    EXPECT_NE(NaturalLess(QStringLiteral("a.wav"), QStringLiteral("A.wav")),
              NaturalLess(QStringLiteral("A.wav"), QStringLiteral("a.wav")));
    // Digit runs compare by value, so "007" counts as 7 and sorts before 8.
    EXPECT_TRUE(NaturalLess(QStringLiteral("take 007"), QStringLiteral("take 8")));
}
