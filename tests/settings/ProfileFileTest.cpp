/*
 * Tests for ProfileFile, which loads a settings file with Load, reads and changes keys with Value
 * and SetValue, and writes the whole file back with Save. Each test builds its file in a temporary
 * folder through IniFolder, or on a small tmpfs through SmallVolume. It then checks the exact
 * bytes written and what a second ProfileFile reads back. Most tests also check that nothing else
 * is left beside Sonivane.ini. Every test calls Load before the other calls, and the tmpfs cases
 * skip themselves when they cannot mount.
 */
#include "platform/profile/ProfileFile.h"
#include "platform/files/NativePath.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// The section the tests use; Value finds it in this spelling even where the file writes
// [settings].
const QString kSection = QStringLiteral("Settings");

// A folder with Sonivane.ini in it.
struct IniFolder {
    QTemporaryDir dir;
    QString file() const { return dir.path() + QStringLiteral("/Sonivane.ini"); }
    QByteArray bytes() const { return ReadBytes(toNative(file())); }
    void write(const QByteArray& data) const { ASSERT_TRUE(WriteBytes(toNative(file()), data)); }
    // Names in the folder other than the settings file (left-over temporary files).
    QStringList strays() const {
        // QDir::Hidden is needed so that temporary files whose names start with a dot are listed
        // too.
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        // Only the settings file itself is dropped, so an empty list means a save left nothing
        // behind.
        names.removeAll(QStringLiteral("Sonivane.ini"));
        return names;
    }
};

// A small tmpfs, for a full disk and a read-only folder; unmounted at the end.
struct SmallVolume {
    QTemporaryDir dir;
    bool mounted = false;
    // Mounting needs root; on failure mounted stays false and the tests skip, with dir still an
    // ordinary empty folder.
    explicit SmallVolume(const char* size) {
        // Builds a tmpfs option such as "size=64k", which caps the bytes the volume can hold.
        const QByteArray options = QByteArray("size=") + size;
        mounted =
            ::mount("tmpfs", dir.path().toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    bool remountReadOnly() const {
        // MS_REMOUNT changes the flags of the mounted tmpfs in place, so files already written
        // stay readable while later writes fail.
        return ::mount(nullptr, dir.path().toUtf8().constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                       nullptr) == 0;
    }
    ~SmallVolume() {
        // MNT_DETACH detaches even while the mount is busy; the member dir is destroyed after this
        // body, so it removes the folder underneath, not the tmpfs.
        if (mounted)
            ::umount2(dir.path().toUtf8().constData(), MNT_DETACH);
    }
};

} // namespace

// A missing file is no failure: Load succeeds with no keys, and Save writes the header and the
// key, each line ending in a newline.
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
    // Section and key are spelled in other letter cases than the lookups below.
    f.write("[settings]\nTOP=80\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("top")), QStringLiteral("80"));
    // Writing "Top" changes the one key, whatever its spelling in the file.
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Top"), QStringLiteral("90")));
    ASSERT_TRUE(p.Save());
    // The file keeps "[settings]" and "TOP" as they were spelled there; only the value changes.
    EXPECT_EQ(f.bytes(), QByteArray("[settings]\nTOP=90\n"));
}

TEST(ProfileFile, ValuesComeBackAsTheyWentIn) {
    // 7 + 300 + 5 = 312 characters.
    const QString longPath =
        QStringLiteral("/music/") + QString(300, u'x') + QStringLiteral("/keep");
    // Each value goes under Key1, Key2 and so on in this order, so the position in the array ties
    // it to its key number.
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
    // A second object reads the file from disk, so the check covers what Save wrote, not what the
    // first object holds.
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    int i = 0;
    for (const QString& v : values)
        EXPECT_EQ(p.Value(kSection, QStringLiteral("Key%1").arg(++i)), v);
    // Key1, with its trailing blank, must be written inside double quotes.
    EXPECT_TRUE(f.bytes().contains("Key1=\"/music/Keep \"\n")) << f.bytes().toStdString();
}

TEST(ProfileFile, ValuesThatCannotBeReadBackAreRefused) {
    IniFolder f;
    f.write("[Settings]\nPath=/music/old\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    // Line breaks and NUL would split or cut the line, and a value wrapped in quotes would lose
    // them on reading; CanStore rejects each one and SetValue refuses it.
    const QString refused[] = {
        QStringLiteral("/music/a\nb"), QStringLiteral("/music/a\rb"),
        QStringLiteral("/music/a") + QChar(u'\0') + QStringLiteral("b"),
        QStringLiteral("\"/music/a\""), // the reader would strip the quotes
    };
    for (const QString& v : refused) {
        EXPECT_FALSE(ProfileFile::CanStore(v)) << v.toStdString();
        EXPECT_FALSE(p.SetValue(kSection, QStringLiteral("Path"), v)) << v.toStdString();
    }
    // A refused SetValue leaves the old value in place.
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QStringLiteral("/music/old"));
    // The empty string and a lone quote are storable: one quote is not a wrapping pair.
    EXPECT_TRUE(ProfileFile::CanStore(QString()));
    EXPECT_TRUE(ProfileFile::CanStore(QStringLiteral("\"")));
}

TEST(ProfileFile, OtherSectionsKeysAndCommentsAreKept) {
    IniFolder f;
    // Comments with ";" and "#", blank lines, another section and an unknown key, all of which
    // Save must write back.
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
    // Dropping empty pieces ignores blank lines and the empty piece after the final newline.
    lines.removeAll(QByteArray());
    // Path changes in place, and the new Left key follows the last line of its section.
    EXPECT_EQ(lines, (QList<QByteArray>{"; written by hand", "[Other]", "# about foo", "foo=bar",
                                        "[Settings]", "; where to start", "Path=/music/new",
                                        "Custom=1", "Left=120"}));
    // Saving again changes nothing: no blank lines pile up.
    const QByteArray once = f.bytes();
    // A second load and save of the file just written must give the same bytes.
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
    // Three rounds of load and save, each reading the file the previous round wrote.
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
    // 10 << 20 is 10,485,760 'x' bytes with no newline after the header.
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
        // Damage is no reason for Load to fail, none of these cases yields Path or Left, and a key
        // saved afterwards must read back.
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
    // 100001 bytes: a slash and 100000 'v'.
    const QByteArray value = "/" + QByteArray(100000, 'v');
    f.write("[Settings]\nPath=" + value + "\n");
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    // fromLatin1 fits here because the value is plain ASCII.
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QString::fromLatin1(value));
}

TEST(ProfileFile, KeepsTheModeOfTheOldFile) {
    IniFolder f;
    f.write("[Settings]\n");
    // The permission bits are narrowed before the save so the test can see whether the new file
    // takes them over.
    ASSERT_EQ(::chmod(toNative(f.file()).constData(), 0600), 0);
    ProfileFile p(f.file());
    ASSERT_TRUE(p.Load());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("1")));
    ASSERT_TRUE(p.Save());
    struct stat st {};
    ASSERT_EQ(::stat(toNative(f.file()).constData(), &st), 0);
    // 07777 masks off the file-type bits and leaves the permissions with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ProfileFile, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder in the file's place, and a pipe (which must not hang the read).
    for (const bool pipe : {false, true}) {
        IniFolder f;
        const QByteArray path = toNative(f.file());
        // The settings path is made a FIFO or a folder, neither of them a regular file.
        ASSERT_EQ(pipe ? ::mkfifo(path.constData(), 0600) : ::mkdir(path.constData(), 0700), 0);
        ProfileFile p(f.file());
        // Load fails on both, but SetValue still succeeds in memory.
        EXPECT_FALSE(p.Load());
        ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Left"), QStringLiteral("1")));
        // Save after the failed Load fails too, leaving the FIFO or folder in place and no
        // temporary file beside it.
        EXPECT_FALSE(p.Save());
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0);
        EXPECT_EQ(pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode), true);
        EXPECT_EQ(f.strays(), QStringList());
    }
}

TEST(ProfileFile, AFullDiskLeavesTheOldFileWhole) {
    // A 64 KiB tmpfs, which the 200000-character value below cannot fit.
    SmallVolume volume("64k");
    if (!volume.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString file = volume.dir.path() + QStringLiteral("/Sonivane.ini");
    const QByteArray old = "[Settings]\nPath=/music\n";
    ASSERT_TRUE(WriteBytes(toNative(file), old));
    ProfileFile p(file);
    ASSERT_TRUE(p.Load());
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Big"), QString(200000, u'b')));
    // Save fails, the old bytes stay exactly, and the folder holds only the settings file.
    EXPECT_FALSE(p.Save());
    EXPECT_EQ(ReadBytes(toNative(file)), old);
    EXPECT_EQ(QDir(volume.dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Sonivane.ini")});
}

TEST(ProfileFile, AReadOnlyFolderIsNotWritten) {
    SmallVolume volume("1m");
    if (!volume.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const QString file = volume.dir.path() + QStringLiteral("/Sonivane.ini");
    const QByteArray old = "[Settings]\nPath=/music\n";
    ASSERT_TRUE(WriteBytes(toNative(file), old));
    // Remounted read-only after the old file is written, so Load can still read it.
    ASSERT_TRUE(volume.remountReadOnly());
    ProfileFile p(file);
    ASSERT_TRUE(p.Load());
    EXPECT_EQ(p.Value(kSection, QStringLiteral("Path")), QStringLiteral("/music"));
    ASSERT_TRUE(p.SetValue(kSection, QStringLiteral("Path"), QStringLiteral("/other")));
    // Save fails on the read-only volume and leaves the old bytes.
    EXPECT_FALSE(p.Save());
    EXPECT_EQ(ReadBytes(toNative(file)), old);
}
