#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace sonivane::test {

// The kind of a failed result, nothing for a success: EXPECT_EQ(KindOf(r), FileError::Exists).
template <typename Kind, typename T> std::optional<Kind> KindOf(const Result<Kind, T>& result) {
    if (result)
        return std::nullopt;
    return result.kind();
}

// A small tmpfs of its own, for cross-device and disk-full cases (needs root).
class TmpfsMount {
public:
    explicit TmpfsMount(const QByteArray& size);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return mounted_; }
    QString path() const { return dir_.path(); }
    QString why() const { return why_; }
    bool remountReadOnly() const;

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
};

// A FAT-family volume in an image file: vfat through the kernel where it has it (names in
// UTF-8, as desktops mount it), else exFAT through FUSE, or the one asked for. Letter case
// is kept but not told apart there.
enum class FatKind { Any, Vfat, Exfat };
class FatVolume {
public:
    explicit FatVolume(FatKind want = FatKind::Any);
    ~FatVolume();
    FatVolume(const FatVolume&) = delete;
    FatVolume& operator=(const FatVolume&) = delete;
    bool ok() const { return mounted_; }
    QString path() const { return mountPoint_; }
    QString kind() const { return kind_; }
    QString why() const { return why_; }

private:
    QTemporaryDir dir_;
    QString mountPoint_, loopDevice_, kind_, why_;
    bool mounted_ = false;
};

// An ext4 volume in an image file, mounted through a loop device (needs root). The image
// lies in a temporary folder under `parent` (a tmpfs makes its syncs cheap), by default
// in the system's.
class Ext4Volume {
public:
    explicit Ext4Volume(const QString& parent = QString());
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;
    bool ok() const { return mounted_; }
    QString path() const { return mountPoint_; }
    QString why() const { return why_; }

private:
    QTemporaryDir dir_;
    QString mountPoint_, why_;
    bool mounted_ = false;
};

// A btrfs volume in an image file (needs root and btrfs-progs). Each subvolume in it is a
// file system of its own under the same mount: another device, and no rename across.
class BtrfsVolume {
public:
    BtrfsVolume();
    ~BtrfsVolume();
    BtrfsVolume(const BtrfsVolume&) = delete;
    BtrfsVolume& operator=(const BtrfsVolume&) = delete;
    bool ok() const { return mounted_; }
    QString path() const { return mountPoint_; }
    QString why() const { return why_; }
    bool makeSubvolume(const QString& path) const;

private:
    QTemporaryDir dir_;
    QString mountPoint_, why_;
    bool mounted_ = false;
};

// An overlay mount (needs root): lower() and upper() layers seen together at merged(). The
// same files appear under another device number at merged(). With the upper layer in
// memory (a tmpfs, as live systems have it) the layers lie on two file systems, and the
// overlay's files report a device of their layer, its folders the overlay's.
enum class UpperLayer { BesideTheLower, InMemory };
class OverlayMount {
public:
    explicit OverlayMount(UpperLayer upperLayer = UpperLayer::BesideTheLower);
    ~OverlayMount();
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;
    bool ok() const { return mounted_; }
    QString lower() const { return dir_.path() + QStringLiteral("/lower"); }
    QString upper() const { return upperRoot_ + QStringLiteral("/upper"); }
    QString merged() const { return dir_.path() + QStringLiteral("/merged"); }
    QString why() const { return why_; }

private:
    QTemporaryDir dir_;
    QString upperRoot_;
    std::unique_ptr<TmpfsMount> memory_;
    bool mounted_ = false;
    QString why_;
};

// A folder mounted once more elsewhere (a bind mount, needs root): the same files, on the
// same device, under another mount.
class BindMount {
public:
    explicit BindMount(const QString& folder);
    ~BindMount();
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool ok() const { return mounted_; }
    QString path() const { return dir_.path(); }
    QString why() const { return why_; }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
};

// Native helpers for checks; paths are QStrings of ours (lossless bytes).
bool Exists(const QString& path);
struct stat StatOf(const QString& path);
QByteArray Bytes(const QString& path);
bool Write(const QString& path, const QByteArray& data);
// Names in a folder, "." and ".." left out, sorted by bytes.
QList<QByteArray> Entries(const QString& folder);
// Pseudo-random bytes that differ from file to file.
QByteArray Pattern(qsizetype size, int seed);

// The home trash of a test process lies in a temporary folder, set before any test runs:
// [[maybe_unused]] auto* t = ::testing::AddGlobalTestEnvironment(new PrivateTrash);
class PrivateTrash : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override { dir_.reset(); }
    // The trash's files folder, with a separator at the end.
    static QString Files();

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace sonivane::test
