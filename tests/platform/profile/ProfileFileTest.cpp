#include "platform/profile/ProfileFile.h"
#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"
#include "support/FileFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

const QString kSection = QStringLiteral("Settings");

// A folder with Sonivane.ini in it.
struct IniFolder {
    QTemporaryDir dir;
    QString file() const { return dir.path() + QStringLiteral("/Sonivane.ini"); }
    QByteArray bytes() const { return ReadBytes(toNative(file())); }
    void write(const QByteArray& data) const { ASSERT_TRUE(WriteBytes(toNative(file()), data)); }
    // Names in the folder other than the settings file (left-over temporary files).
    QStringList strays() const {
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("Sonivane.ini"));
        return names;
    }
};

// A failure of the kind wanted, whose message begins with the file and names the cause.
void ExpectFailure(const Result<ProfileError>& result, ProfileError kind, const QString& file,
                   const QString& cause) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.kind(), kind) << result.message().toStdString();
    EXPECT_TRUE(result.message().startsWith(file + QStringLiteral(": ")))
        << result.message().toStdString();
    EXPECT_TRUE(result.message().contains(cause)) << result.message().toStdString();
}

} // namespace

TEST(ProfileFile, MissingFileReadsEmptyAndIsCreatedOnSave) {
    IniFolder f;
    ProfileFile p(f.file());
    EXPECT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QString());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Top"), QStringLiteral("80")));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(f.bytes(), QByteArray("[Settings]\nTop=80\n"));
    EXPECT_EQ(f.strays(), QStringList());
}

TEST(ProfileFile, KeysAndSectionsAreFoundWithoutRegardToCase) {
    IniFolder f;
    f.write("[settings]\nTOP=80\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("top")), QStringLiteral("80"));
    // Writing "Top" changes the one key, whatever its spelling in the file.
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Top"), QStringLiteral("90")));
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(f.bytes(), QByteArray("[settings]\nTOP=90\n"));
}

TEST(ProfileFile, ValuesComeBackAsTheyWentIn) {
    const QString longPath =
        QStringLiteral("/music/") + QString(300, u'x') + QStringLiteral("/keep");
    const QString values[] = {
        QStringLiteral("/music/Keep "),           // a trailing blank names another folder
        QStringLiteral("  /music/Keep"),          // so does a leading one
        longPath,                                 // longer than 260 characters
        fromNative(QByteArray("/music/caf\xe9")), // not UTF-8
        QStringLiteral("/music/a \"quoted\" name"),
        QStringLiteral("/music/x=y;z#w"),
        QStringLiteral("/music/\u00e9t\u00e9"),
    };
    IniFolder f;
    {
        ProfileFile p(f.file());
        ASSERT_TRUE(p.Load());
        int i = 0;
        for (const QString& v : values)
            ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Key%1").arg(++i), v))
                << v.toStdString();
        ASSERT_TRUE(p.Save());
    }
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    int i = 0;
    for (const QString& v : values)
        EXPECT_EQ(p.Value(kSection, QStringLiteral("Key%1").arg(++i)), v);
    EXPECT_TRUE(f.bytes().contains("Key1=\"/music/Keep \"\n")) << f.bytes().toStdString();
}

TEST(ProfileFile, ValuesThatCannotBeReadBackAreRefused) {
    IniFolder f;
    f.write("[Settings]\nPath=/music/old\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    const QString refused[] = {
        QStringLiteral("/music/a\nb"), QStringLiteral("/music/a\rb"),
        QStringLiteral("/music/a") + QChar(u'\0') + QStringLiteral("b"),
        QStringLiteral("\"/music/a\""), // the reader would strip the quotes
    };
    for (const QString& v : refused) {
        EXPECT_FALSE(ProfileFile::CanStore(v)) << v.toStdString();
        EXPECT_FALSE(p.SetValue(kSection, QStringLiteral("Path"), v)) << v.toStdString();
        ExpectFailure(p.SetValue(kSection, QStringLiteral("Path"), v), ProfileError::Unstorable,
                      f.file(), QStringLiteral("[Settings] Path: "));
    }
    // Names that a line cannot hold.
    ExpectFailure(p.SetValue(QStringLiteral("a]b"), QStringLiteral("Path"), QStringLiteral("x")),
                  ProfileError::Unstorable, f.file(), QStringLiteral("[a]b] Path: "));
    ExpectFailure(p.SetValue(kSection, QStringLiteral("a=b"), QStringLiteral("x")),
                  ProfileError::Unstorable, f.file(), QStringLiteral("[Settings] a=b: "));
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QStringLiteral("/music/old"));
    EXPECT_TRUE(ProfileFile::CanStore(QString()));
    EXPECT_TRUE(ProfileFile::CanStore(QStringLiteral("\"")));
}

TEST(ProfileFile, OtherSectionsKeysAndCommentsAreKept) {
    IniFolder f;
    f.write("; written by hand\n\n[Other]\n# about foo\nfoo=bar\n\n[Settings]\n; where to start\n"
            "Path=/music\nCustom=1\n");
    const auto save = [&] {
        ProfileFile p(f.file());
        ASSERT_TRUE(p.Load());
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/music/new")));
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("120")));
        ASSERT_TRUE(p.Save());
    };
    save();
    // Every line is kept in its order; only blank lines between them may change.
    QList<QByteArray> lines = f.bytes().split('\n');
    lines.removeAll(QByteArray());
    EXPECT_EQ(lines, (QList<QByteArray>{"; written by hand", "[Other]", "# about foo", "foo=bar",
                                        "[Settings]", "; where to start", "Path=/music/new",
                                        "Custom=1", "Left=120"}));
    // Saving again changes nothing: no blank lines pile up.
    const QByteArray once = f.bytes();
    save();
    EXPECT_EQ(f.bytes(), once);
}

// A value the reader finds in quotes (written by hand) keeps them through any number of
// saves; before, each save took one pair off.
TEST(ProfileFile, QuotedValuesFromTheFileSurviveSaves) {
    IniFolder f;
    f.write(
        "[Other]\nname=\"\"x\"\"\nsix=\"\"\"\"\"\"\n[Settings]\nCopyMoveToPath1=\"\"/music\"\"\n");
    struct Kept {
        QString section, key, value;
    };
    const Kept kept[] = {
        {QStringLiteral("Other"), QStringLiteral("name"), QStringLiteral("\"x\"")},
        {QStringLiteral("Other"), QStringLiteral("six"), QStringLiteral("\"\"\"\"")},
        {kSection, QStringLiteral("CopyMoveToPath1"), QStringLiteral("\"/music\"")},
    };
    for (int round = 0; round < 3; ++round) {
        ProfileFile p(f.file());
        ASSERT_TRUE(p.Load());
        for (const Kept& k : kept)
            EXPECT_EQ(p.Value(k.section, k.key), k.value) << "round " << round;
        ASSERT_TRUE(p.Save());
        // The values in memory stay the ones read.
        for (const Kept& k : kept)
            EXPECT_EQ(p.Value(k.section, k.key), k.value);
    }
}

TEST(ProfileFile, DamagedFilesReadWithoutHarm) {
    QByteArray junk;
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + 13) % 256));
    const QByteArray tenMegabyteLine = QByteArray("[Settings]\n") + QByteArray(10 << 20, 'x');
    const QByteArray cases[] = {
        junk,
        tenMegabyteLine,
        QByteArray("Path=/music\nLeft=120\n"), // keys without a section
        QByteArray("[Settings\nPath=/music\n"),
        QByteArray("[Settings]\n=/music\n==\n"),
        QByteArray("\xef\xbb\xbf[Settings]\n\0Path=/music\n", 27),
    };
    for (const QByteArray& data : cases) {
        IniFolder f;
        f.write(data);
        ProfileFile p(f.file());
        EXPECT_TRUE(p.Load());
        EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QString());
        EXPECT_EQ(p.Value(kSection, QStringLiteral("Left")), QString());
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("5")));
        EXPECT_TRUE(p.Save());
        ProfileFile again(f.file());
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.Value(kSection, QStringLiteral("Left")), QStringLiteral("5"));
    }
}

TEST(ProfileFile, ALongValueIsReadWhole) {
    IniFolder f;
    const QByteArray value = "/" + QByteArray(100000, 'v');
    f.write("[Settings]\nPath=" + value + "\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QString::fromLatin1(value));
}

TEST(ProfileFile, KeepsTheModeOfTheOldFile) {
    IniFolder f;
    f.write("[Settings]\n");
    ASSERT_EQ(::chmod(toNative(f.file()).constData(), 0600), 0);
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("1")));
    ASSERT_TRUE(p.Save());
    struct stat st {};
    ASSERT_EQ(::stat(toNative(f.file()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ProfileFile, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder in the file's place, and a pipe (which must not hang the read).
    for (const bool pipe : {false, true}) {
        IniFolder f;
        const QByteArray path = toNative(f.file());
        ASSERT_EQ(pipe ? ::mkfifo(path.constData(), 0600) : ::mkdir(path.constData(), 0700), 0);
        ProfileFile p(f.file());
        ExpectFailure(p.Load(), ProfileError::Unreadable, f.file(),
                      QStringLiteral("not a regular file"));
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("1")));
        ExpectFailure(p.Save(), ProfileError::Unreadable, f.file(),
                      QStringLiteral("could not be read"));
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
        EXPECT_EQ(f.strays(), QStringList());
    }
}

TEST(ProfileFile, AFullDiskLeavesTheOldFileWhole) {
    TmpfsMount volume("64k");
    if (!volume.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString file = volume.path() + QStringLiteral("/Sonivane.ini");
    const QByteArray old = "[Settings]\nPath=/music\n";
    ASSERT_TRUE(WriteBytes(toNative(file), old));
    ProfileFile p(file);
    ASSERT_TRUE(p.Load());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Big"), QString(200000, u'b')));
    ExpectFailure(p.Save(), ProfileError::WriteFailed, file,
                  QStringLiteral("write: No space left on device"));
    EXPECT_EQ(ReadBytes(toNative(file)), old);
    EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Sonivane.ini")});
}

TEST(ProfileFile, AReadOnlyFolderIsNotWritten) {
    TmpfsMount volume("1m");
    if (!volume.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString file = volume.path() + QStringLiteral("/Sonivane.ini");
    const QByteArray old = "[Settings]\nPath=/music\n";
    ASSERT_TRUE(WriteBytes(toNative(file), old));
    ASSERT_TRUE(volume.remountReadOnly());
    ProfileFile p(file);
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QStringLiteral("/music"));
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/other")));
    ExpectFailure(p.Save(), ProfileError::WriteFailed, file,
                  QStringLiteral("cannot create a temporary file: Read-only file system"));
    EXPECT_EQ(ReadBytes(toNative(file)), old);
}

namespace {

// A user id without a password entry, for saves as a normal user.
constexpr uid_t kOtherUser = 54321;

// Loads, sets a value and saves `file` in a child process that runs as `uid` (group `uid`);
// the save's ProfileError plus 1, 0 for a save that succeeded, -1 when the child failed
// to become that user.
int SaveAsUser(const QString& file, uid_t uid) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(uid, uid, uid) != 0 || ::setgroups(0, nullptr) != 0 ||
            ::setresuid(uid, uid, uid) != 0)
            ::_exit(255);
        ProfileFile p(file);
        if (!p.Load() || !p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/new")))
            ::_exit(254);
        const Result<ProfileError> saved = p.Save();
        ::_exit(saved ? 0 : int(saved.kind()) + 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

} // namespace

// Replacing the file needs only the folder's write permission; the file's own permissions
// decide. Run as a normal user: root may write anything, so the answer of access(W_OK)
// there says nothing.
TEST(ProfileFile, AReadOnlyFileIsKeptAsItIs) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir dir;
    const QByteArray folder = toNative(dir.path()) + "/user";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::chmod(toNative(dir.path()).constData(), 0755), 0);
    ASSERT_EQ(::chown(folder.constData(), kOtherUser, kOtherUser), 0);
    const QByteArray old = "[Settings]\nPath=/music\n";
    struct Case {
        const char* what;
        uid_t owner;
        mode_t mode;
        int result; // as SaveAsUser gives it
    } cases[] = {
        {"the user's own file, made read-only", kOtherUser, 0444, int(ProfileError::ReadOnly) + 1},
        {"the user may read but not write it", kOtherUser, 0464, int(ProfileError::ReadOnly) + 1},
        {"another user's file in the user's folder", 0, 0644, int(ProfileError::ReadOnly) + 1},
        {"the user's own writable file", kOtherUser, 0644, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = folder + "/Sonivane.ini";
        ::unlink(file.constData());
        ASSERT_TRUE(WriteBytes(file, old));
        ASSERT_EQ(::chown(file.constData(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(file.constData(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);

        EXPECT_EQ(SaveAsUser(fromNative(file), kOtherUser), c.result);

        struct stat after {};
        ASSERT_EQ(::stat(file.constData(), &after), 0);
        const bool kept = c.result != 0;
        EXPECT_EQ(after.st_ino == before.st_ino, kept);
        EXPECT_EQ(ReadBytes(file) == old, kept) << ReadBytes(file).data();
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(QDir(fromNative(folder)).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("Sonivane.ini")});
    }
}

// Root writes through permission bits; a file its owner made read-only stays so anyway, and
// the reason names the file and its mode.
TEST(ProfileFile, AFileWithoutWritePermissionIsKeptForEveryUser) {
    IniFolder f;
    const QByteArray old = "[Settings]\nPath=/music\n";
    f.write(old);
    ASSERT_EQ(::chmod(toNative(f.file()).constData(), 0444), 0);
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/other")));
    ExpectFailure(p.Save(), ProfileError::ReadOnly, f.file(),
                  QStringLiteral("the file is read-only (mode 0444)"));
    EXPECT_EQ(f.bytes(), old);
    EXPECT_EQ(f.strays(), QStringList());
}

// The causes that the file systems above do not give: a path through a file, and links
// that never end.
TEST(ProfileFile, FailuresNameTheFileAndTheCause) {
    IniFolder f;
    const QByteArray folder = toNative(f.dir.path());

    // A file where a folder of the path should be: unreadable, and never written.
    ASSERT_TRUE(WriteBytes(folder + "/plain", "x"));
    const QString through = fromNative(folder + "/plain/Sonivane.ini");
    ProfileFile p(through);
    ExpectFailure(p.Load(), ProfileError::Unreadable, through,
                  QStringLiteral("open: Not a directory"));
    ExpectFailure(p.Save(), ProfileError::Unreadable, through,
                  QStringLiteral("not written over, as it could not be read"));

    // A link to itself: opening it fails the same way, as ELOOP.
    ASSERT_EQ(::symlink("Sonivane.ini", toNative(f.file()).constData()), 0);
    ProfileFile looped(f.file());
    ExpectFailure(looped.Load(), ProfileError::Unreadable, f.file(),
                  QStringLiteral("open: Too many levels of symbolic links"));

    // Links in a circle that appear between the read and the save.
    ASSERT_EQ(::unlink(toNative(f.file()).constData()), 0);
    ProfileFile late(f.file());
    ASSERT_TRUE(late.Load());
    ASSERT_TRUE(late.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("1")));
    ASSERT_EQ(::symlink("b.ini", toNative(f.file()).constData()), 0);
    ASSERT_EQ(::symlink("Sonivane.ini", (folder + "/b.ini").constData()), 0);
    ExpectFailure(late.Save(), ProfileError::WriteFailed, f.file(),
                  QStringLiteral("Too many levels of symbolic links"));
    // No temporary file is left (the links, broken, are not listed).
    EXPECT_EQ(f.strays(), QStringList{QStringLiteral("plain")});
}

namespace {

// Our keys as a hand-edited file may hold them, with the values a save writes.
struct OurKey {
    const char* marker; // where the key's value stands in a case's text
    QString key;
    QByteArray old;     // as written in the file
    QString value;      // what is set
    QByteArray written; // how it is written
};

const OurKey kOurKeys[] = {
    {"{P}", QStringLiteral("Path"), "\"/old path \"", QStringLiteral("/music/new"), "/music/new"},
    {"{L}", QStringLiteral("Left"), "5", QStringLiteral("120"), "120"},
    {"{T}", QStringLiteral("Top"), "-6", QStringLiteral("80"), "80"},
    {"{1}", QStringLiteral("CopyMoveToPath1"), "", QStringLiteral("/music/Keep "),
     "\"/music/Keep \""},
};

// A case's text with each marker replaced by the old or the written value; "{+}" marks where
// a save adds the missing keys (`added`, itself with markers).
QByteArray Fill(QByteArray text, const QByteArray& added, bool saved) {
    text.replace("{+}", saved ? added : QByteArray());
    for (const OurKey& k : kOurKeys)
        text.replace(k.marker, saved ? k.written : k.old);
    return text;
}

} // namespace

// A save changes the values of our keys and nothing else: every other byte of a hand-edited
// file stays, line ends included; missing keys go to the end of our section, in the line-end
// style of the line they follow.
TEST(ProfileFile, AHandEditedFileKeepsEveryByteButOurValues) {
    const QByteArray kAddedLf = "Left=120\nTop=80\nCopyMoveToPath1=\"/music/Keep \"\n";
    const struct Case {
        const char* name;
        QByteArray text;
        QByteArray added;
    } cases[] = {
        {"BOM and CRLF",
         "\xef\xbb\xbf; by hand\r\n[Settings]\r\nPath={P}\r\nLeft={L}\r\nTop={T}\r\n"
         "CopyMoveToPath1={1}\r\n",
         ""},
        {"mixed line ends, no final newline",
         "[Settings]\nPath={P}\r\nLeft={L}\rTop={T}\n\r\nCopyMoveToPath1={1}", ""},
        {"comments between and after the last entry, trailing blanks",
         "; head\n\n[Settings]\n# about the path\nPath={P}   \n\n; between\nLeft = {L}\t\n"
         "  Top={T}\nCopyMoveToPath1 ={1}\n; after the last entry\n\n\n  \n\t",
         ""},
        {"lines without '=', duplicate keys, a broken header",
         "[Settings]\njust words\nPath=/first\nLeft\nPATH={P}\n{+}[Settings\nTop=9\n", kAddedLf},
        {"keys of other sections with our names, our section twice",
         "[Other]\nPath=/other\nLeft=1\n[settings]\nPath=/shadowed\n[More]\nTop=3\n"
         "CopyMoveToPath1=x\n[ SETTINGS ]\npath = {P}\n{+}[Last]\nLeft=2\n",
         kAddedLf},
        {"multi-line values",
         "[Other]\nnotes=<<<END\nfirst line\nsecond = line\nEND\n[Settings]\nComment=<<<TAG\n"
         "a note\nTAG\nPath={P}\nLeft={L}\nTop={T}\nCopyMoveToPath1={1}\n",
         ""},
        {"no final newline after our last key", "[Other]\nx=1\n[Settings]\nPath={P}{+}",
         "\nLeft=120\nTop=80\nCopyMoveToPath1=\"/music/Keep \""},
        {"our section without keys, CRLF", "[Other]\r\nx=1\r\n[Settings]\r\n{+}; mine\r\n",
         "Path=/music/new\r\nLeft=120\r\nTop=80\r\nCopyMoveToPath1=\"/music/Keep \"\r\n"},
        {"empty file", "{+}", "[Settings]\nPath=/music/new\n" + kAddedLf},
        {"only a BOM", "\xef\xbb\xbf{+}", "[Settings]\nPath=/music/new\n" + kAddedLf},
        {"our section missing, CRLF", "; mine\r\n[Other]\r\nx=1\r\n{+}",
         "[Settings]\r\nPath=/music/new\r\nLeft=120\r\nTop=80\r\n"
         "CopyMoveToPath1=\"/music/Keep \"\r\n"},
        {"our section missing, no final newline", "[Other]\nx=1{+}",
         "\n[Settings]\nPath=/music/new\nLeft=120\nTop=80\nCopyMoveToPath1=\"/music/Keep \""},
        // "[" and blanks would take the next line in as a section name: a ";" line closes it.
        {"our section missing after an open header", "[Other]\nx=1\n[  {+}",
         "\n;\n[Settings]\nPath=/music/new\nLeft=120\nTop=80\nCopyMoveToPath1=\"/music/Keep \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = Fill(c.text, c.added, false);
        const QByteArray expected = Fill(c.text, c.added, true);
        IniFolder f;
        f.write(before);
        {
            ProfileFile p(f.file());
            ASSERT_TRUE(p.Load());
            for (const OurKey& k : kOurKeys)
                ASSERT_TRUE(p.SetValue(kSection, k.key, k.value));
            ASSERT_TRUE(p.Save());
        }
        EXPECT_EQ(f.bytes(), expected) << "before:\n" << before.toStdString();
        EXPECT_EQ(f.strays(), QStringList());

        // The values read back are the ones set; a second save with them changes nothing.
        ProfileFile again(f.file());
        ASSERT_TRUE(again.Load());
        for (const OurKey& k : kOurKeys) {
            EXPECT_EQ(again.Value(kSection, k.key), k.value) << k.key.toStdString();
            ASSERT_TRUE(again.SetValue(kSection, k.key, k.value));
        }
        ASSERT_TRUE(again.Save());
        EXPECT_EQ(f.bytes(), expected);
    }
}

// A linked settings file stays a link: the save replaces the file it points to, through a
// temporary file beside that file, and keeps its mode.
TEST(ProfileFile, ALinkedFileStaysALinkAndItsTargetIsReplaced) {
    TmpfsMount readOnly("1m"); // the link's folder, for the last case
    const QByteArray old = "; shared\r\n[Settings]\r\nPath=/old\r\n";
    const QByteArray saved = "; shared\r\n[Settings]\r\nPath=/new\r\nLeft=7\r\n";
    const struct Case {
        const char* name;
        bool relative;     // the link holds a relative path
        bool otherFolder;  // the target is in another folder than the link
        bool chain;        // a link to a link
        bool targetExists; // else the save creates it
        bool linkReadOnly; // the link's folder is on a read-only volume
    } cases[] = {
        {"absolute link, same folder", false, false, false, true, false},
        {"relative link into another folder", true, true, false, true, false},
        {"absolute link into another folder", false, true, false, true, false},
        {"a link to a link", true, true, true, true, false},
        {"a link to a file not made yet", true, true, false, false, false},
        {"a link in a read-only folder", false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.linkReadOnly && !readOnly.ok())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
        QTemporaryDir root;
        const QByteArray base = toNative(root.path());
        const QByteArray linkFolder = c.linkReadOnly ? toNative(readOnly.path()) : base + "/config";
        const QByteArray targetFolder = c.otherFolder ? base + "/dotfiles/sonivane" : linkFolder;
        ASSERT_TRUE(MakeFolders(linkFolder).ok());
        ASSERT_TRUE(MakeFolders(targetFolder).ok());
        const QByteArray target = targetFolder + "/real.ini";
        if (c.targetExists) {
            ASSERT_TRUE(WriteBytes(target, old));
            ASSERT_EQ(::chmod(target.constData(), 0640), 0);
        }
        QByteArray linkText = target;
        if (c.relative)
            linkText = c.otherFolder ? "../dotfiles/sonivane/real.ini" : "real.ini";
        const QByteArray link = linkFolder + "/Sonivane.ini";
        if (c.chain) {
            // Sonivane.ini -> ../dotfiles/Sonivane.ini -> sonivane/real.ini
            ASSERT_EQ(::symlink("sonivane/real.ini", (base + "/dotfiles/Sonivane.ini").constData()),
                      0);
            linkText = "../dotfiles/Sonivane.ini";
        }
        ASSERT_EQ(::symlink(linkText.constData(), link.constData()), 0);
        if (c.linkReadOnly) {
            ASSERT_TRUE(readOnly.remountReadOnly());
        }

        ProfileFile p(fromNative(link));
        ASSERT_TRUE(p.Load());
        EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")),
                  c.targetExists ? QStringLiteral("/old") : QString());
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/new")));
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("7")));
        EXPECT_TRUE(p.Save());

        struct stat st {};
        ASSERT_EQ(::lstat(link.constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        char held[4096] = {};
        ASSERT_GT(::readlink(link.constData(), held, sizeof held - 1), 0);
        EXPECT_EQ(QByteArray(held), linkText);
        EXPECT_EQ(ReadBytes(target),
                  c.targetExists ? saved : QByteArray("[Settings]\nPath=/new\nLeft=7\n"));
        ASSERT_EQ(::lstat(target.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (c.targetExists) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        // No temporary file is left in either folder.
        for (const QByteArray& folder : {linkFolder, targetFolder}) {
            QStringList names =
                QDir(fromNative(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
            names.removeAll(QStringLiteral("Sonivane.ini"));
            names.removeAll(QStringLiteral("real.ini"));
            EXPECT_EQ(names, QStringList()) << folder.toStdString();
        }
        ProfileFile again(fromNative(link));
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.Value(kSection, QStringLiteral("Path")), QStringLiteral("/new"));
        EXPECT_EQ(again.Value(kSection, QStringLiteral("Left")), QStringLiteral("7"));
    }
}

// A save as root keeps the replaced file its owner's: owner, group and mode as they were, also
// for a file reached through a link. A first file gets the owner of its folder when that is
// another user's (root's own folder gives root's). A user whose file is in a group he is not
// in still saves: the group cannot be kept then, which needs no one's help.
TEST(ProfileFile, ASaveKeepsTheOwnerGroupAndModeOfTheFileItReplaces) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save as root and as another user";
    const struct Case {
        const char* what;
        bool exists;       // else the save makes the file
        bool linked;       // Sonivane.ini is a link to the file
        uid_t folderOwner; // of the folder that holds the file
        uid_t owner;       // of the file, and the expected owner after the save
        gid_t group;       // the same for its group
        mode_t mode;       // the same for its mode
        uid_t savedBy;     // 0: root
    } cases[] = {
        {"the user's file", true, false, kOtherUser, kOtherUser, kOtherUser, 0640, 0},
        {"a file of another group", true, false, 0, kOtherUser, 100, 0604, 0},
        {"a file reached through a link", true, true, kOtherUser, kOtherUser, kOtherUser, 0600, 0},
        {"a first file in the user's folder", false, false, kOtherUser, kOtherUser, kOtherUser,
         0644, 0},
        {"a first file in root's folder", false, false, 0, 0, 0, 0644, 0},
        {"saved by the user, in a group he is not in", true, false, kOtherUser, kOtherUser,
         kOtherUser, 0664, kOtherUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(toNative(dir.path()).constData(), 0755), 0);
        const QByteArray folder = toNative(dir.path()) + "/config";
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
        ASSERT_EQ(::chown(folder.constData(), c.folderOwner, c.folderOwner), 0);
        const QByteArray file = folder + (c.linked ? "/real.ini" : "/Sonivane.ini");
        if (c.linked) {
            ASSERT_EQ(::symlink("real.ini", (folder + "/Sonivane.ini").constData()), 0);
        }
        if (c.exists) {
            ASSERT_TRUE(WriteBytes(file, "[Settings]\nPath=/old\n"));
            // Saved by the user: his own file, in root's group, which he is not in.
            const gid_t group = c.savedBy ? 0 : c.group;
            ASSERT_EQ(::chown(file.constData(), c.owner, group), 0);
            ASSERT_EQ(::chmod(file.constData(), c.mode), 0);
        }
        const QString path = fromNative(folder + "/Sonivane.ini");
        if (c.savedBy) {
            EXPECT_EQ(SaveAsUser(path, c.savedBy), 0);
        } else {
            ProfileFile p(path);
            ASSERT_TRUE(p.Load());
            ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/new")));
            ASSERT_TRUE(p.Save());
        }
        EXPECT_TRUE(ReadBytes(file).contains("Path=/new")) << ReadBytes(file).data();
        struct stat st {};
        ASSERT_EQ(::lstat(file.constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// The identity of the file as last read or written tells every change made on disk since:
// a rewrite, a replacement by rename, and a rewrite with its size and times set back (its
// change time tells). The file as this save left it is the file on disk.
TEST(ProfileFile, ItsIdentityTellsEveryChangeOnDisk) {
    enum class Change { Rewrite, Rename, TimesSetBack, Remove };
    for (const Change change :
         {Change::Rewrite, Change::Rename, Change::TimesSetBack, Change::Remove}) {
        SCOPED_TRACE(int(change));
        IniFolder f;
        const QByteArray ini = toNative(f.file());
        f.write("[Settings]\nPath=/aaa\n");
        ProfileFile p(f.file());
        ASSERT_TRUE(p.Load());
        EXPECT_TRUE(p.LastIdentity().exists);
        EXPECT_EQ(p.LastIdentity(), ProfileFile::Identity::Of(f.file()));
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/bbb")));
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(p.LastIdentity(), ProfileFile::Identity::Of(f.file()));

        struct stat before {};
        ASSERT_EQ(::stat(ini.constData(), &before), 0);
        const QByteArray edited = "[Settings]\nPath=/ccc\n";
        if (change == Change::Rename) {
            ASSERT_TRUE(WriteBytes(ini + ".new", edited));
            ASSERT_EQ(::rename((ini + ".new").constData(), ini.constData()), 0);
        } else if (change == Change::Remove) {
            ASSERT_EQ(::unlink(ini.constData()), 0);
        } else {
            ASSERT_TRUE(WriteBytes(ini, edited));
        }
        if (change == Change::TimesSetBack) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, ini.constData(), times, 0), 0);
        }
        const ProfileFile::Identity now = ProfileFile::Identity::Of(f.file());
        EXPECT_FALSE(now == p.LastIdentity());
        EXPECT_EQ(now.exists, change != Change::Remove);

        ProfileFile again(f.file());
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.LastIdentity(), now);
    }
}
