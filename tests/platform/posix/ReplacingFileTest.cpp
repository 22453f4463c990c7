/*
 * Tests ReplacingFile, which writes new content into a temporary file in the target's folder and
 * puts it in place with a rename. The order of calls shown is Create, Write, Sync, Rename,
 * SyncFolder and Close, and each returns 0 or an errno value. The tests check that readers see the
 * old file until the rename and that a failed or abandoned replacement leaves no temporary file
 * behind. Names lists hidden entries too, so a leftover dot-file would make its equality checks
 * fail.
 */
#include "platform/posix/ReplacingFile.h"

#include "platform/files/NativePath.h"
#include "support/FileFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// The names in a folder, hidden ones too: a temporary file left behind shows here.
QStringList Names(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST(ReplacingFile, TheNewContentTakesTheOldFilesPlaceInOneRename) {
    QTemporaryDir dir;
    // The quotes and the newline check that the temporary name is built from the raw bytes of the
    // name, not an escaped form.
    const QString file = dir.path() + QStringLiteral("/take \"1\"\n.ini");
    ASSERT_TRUE(WriteBytes(toNative(file), "old"));
    struct stat before {};
    ASSERT_EQ(::stat(toNative(file).constData(), &before), 0);
    {
        ReplacingFile replacing(toNative(file).toStdString());
        ASSERT_EQ(replacing.Create(), 0);
        EXPECT_EQ(replacing.Folder(), toNative(dir.path()).toStdString());
        const std::string temporary = replacing.TemporaryPath();
        // rfind(prefix, 0) == 0 is a prefix test: folder, "/.", the whole file name and a dot; the
        // rest of the name is not checked.
        EXPECT_EQ(temporary.rfind(replacing.Folder() + "/.take \"1\"\n.ini.", 0), 0u) << temporary;
        struct stat st {};
        ASSERT_EQ(::fstat(replacing.fd(), &st), 0);
        // Masking with 07777 keeps only the permission and special bits, so the file-type bits of
        // st_mode do not enter the comparison.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(replacing.Write("new content"), 0);
        // Until the rename a reader sees the old file.
        EXPECT_EQ(ReadBytes(toNative(file)), QByteArray("old"));
        ASSERT_EQ(replacing.Sync(), 0);
        ASSERT_EQ(replacing.Rename(), 0);
        EXPECT_EQ(replacing.SyncFolder(), 0);
        EXPECT_EQ(replacing.Close(), 0);
    }
    EXPECT_EQ(ReadBytes(toNative(file)), QByteArray("new content"));
    struct stat after {};
    ASSERT_EQ(::stat(toNative(file).constData(), &after), 0);
    // A new inode shows that the rename replaced the folder entry and did not write into the old
    // file.
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written over";
    EXPECT_EQ(Names(dir.path()), QStringList{QStringLiteral("take \"1\"\n.ini")});
}

// A write that fails, or a replacement given up before its rename, leaves the old file whole
// and no temporary file beside it.
TEST(ReplacingFile, AFailedWriteLeavesTheOldFileWhole) {
    TmpfsMount volume("64k");
    if (!volume.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << qPrintable(volume.why());
    const QString file = volume.path() + QStringLiteral("/Sonivane.ini");
    const QByteArray old = "[Settings]\nPath=/music\n";
    ASSERT_TRUE(WriteBytes(toNative(file), old));
    {
        ReplacingFile replacing(toNative(file).toStdString());
        ASSERT_EQ(replacing.Create(), 0);
        // 1 << 20 is 1 MiB on a 64 KiB volume, so the write cannot fit and ENOSPC comes back as
        // the return value.
        EXPECT_EQ(replacing.Write(std::string(1 << 20, 'b')), ENOSPC);
    }
    EXPECT_EQ(ReadBytes(toNative(file)), old);
    EXPECT_EQ(Names(volume.path()), QStringList{QStringLiteral("Sonivane.ini")});
    {
        // Synced but never renamed; the Names check below shows that the destructor removed the
        // temporary file.
        ReplacingFile abandoned(toNative(file).toStdString());
        ASSERT_EQ(abandoned.Create(), 0);
        ASSERT_EQ(abandoned.Write("half"), 0);
        ASSERT_EQ(abandoned.Sync(), 0);
    }
    EXPECT_EQ(ReadBytes(toNative(file)), old);
    EXPECT_EQ(Names(volume.path()), QStringList{QStringLiteral("Sonivane.ini")});
}

TEST(ReplacingFile, AFolderThatCannotBeWrittenIsToldAtCreate) {
    TmpfsMount volume("1m");
    if (!volume.ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << qPrintable(volume.why());
    const QString file = volume.path() + QStringLiteral("/Sonivane.ini");
    ASSERT_TRUE(WriteBytes(toNative(file), "old"));
    ASSERT_TRUE(volume.remountReadOnly());
    ReplacingFile replacing(toNative(file).toStdString());
    EXPECT_EQ(replacing.Create(), EROFS);
    EXPECT_EQ(ReadBytes(toNative(file)), QByteArray("old"));

    ReplacingFile nowhere("/nonexistent-folder/Sonivane.ini");
    EXPECT_EQ(nowhere.Create(), ENOENT);
    // SyncFolder on a missing folder reports ENOENT on its own, after Create has already failed.
    EXPECT_EQ(nowhere.SyncFolder(), ENOENT);
}
