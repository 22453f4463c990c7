/*
 * Test fixtures that mount scratch file systems under temporary folders: a sized tmpfs, a FAT or
 * exFAT image, ext4 and btrfs images, an overlay and a bind mount. Each constructor either sets
 * its mounted flag or stores a message in why. Each destructor unmounts only what was mounted. The
 * image-based fixtures shell out through Run to truncate, mkfs, mount and losetup. Native path
 * helpers, a pseudo-random byte pattern and a private trash folder for tests follow.
 */
#include "support/FileFixtures.h"

#include "platform/files/NativePath.h"
#include "support/TestFiles.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/mount.h>

namespace sonivane::test {

TmpfsMount::TmpfsMount(const QByteArray& size) {
    const QByteArray options = "size=" + size;
    // On failure, errno is turned into text at once, before other calls can change it.
    if (::mount("tmpfs", toNative(dir_.path()).constData(), "tmpfs", 0, options.constData()) == 0)
        mounted_ = true;
    else
        why_ = QStringLiteral("mount -t tmpfs failed: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

bool TmpfsMount::remountReadOnly() const {
    return ::mount(nullptr, toNative(dir_.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                   nullptr) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_)
        ::umount2(toNative(dir_.path()).constData(), MNT_DETACH);
}

FatVolume::FatVolume(FatKind want) {
    const QString image = dir_.path() + QStringLiteral("/fat.img");
    mountPoint_ = dir_.path() + QStringLiteral("/mnt");
    // The image file and the mount point both lie in dir_; truncate makes a sparse 16 MiB image.
    if (::mkdir(toNative(mountPoint_).constData(), 0755) != 0 ||
        !Run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("16M"), image})) {
        why_ = QStringLiteral("cannot make the image file");
        return;
    }
    QByteArray out;
    // vfat is tried first unless exFAT is asked for; out collects the tools' output for the
    // failure message.
    if (want != FatKind::Exfat && Run(QStringLiteral("mkfs.vfat"), {image}, &out) &&
        Run(QStringLiteral("mount"),
            {QStringLiteral("-o"), QStringLiteral("loop,utf8"), image, mountPoint_}, &out)) {
        kind_ = QStringLiteral("vfat");
        mounted_ = true;
        return;
    }
    why_ = QStringLiteral("vfat: ") + QString::fromLocal8Bit(out).trimmed();
    // When only vfat was asked for, stop with its failure recorded.
    if (want == FatKind::Vfat)
        return;
    // exFAT formats the same image over whatever mkfs.vfat may have left in it.
    if (!Run(QStringLiteral("mkfs.exfat"), {image}, &out)) {
        why_ += QStringLiteral("; exfat: mkfs.exfat failed or missing (exfatprogs)");
        return;
    }
    // losetup -f --show binds the image to a free loop device and prints its name, kept for the
    // FUSE mount and for the detach in the destructor.
    if (!Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image},
             &out)) {
        why_ += QStringLiteral("; exfat: losetup: ") + QString::fromLocal8Bit(out).trimmed();
        return;
    }
    loopDevice_ = QString::fromLocal8Bit(out).trimmed();
    if (!Run(QStringLiteral("mount.exfat-fuse"), {loopDevice_, mountPoint_}, &out)) {
        why_ += QStringLiteral("; exfat: mount.exfat-fuse failed or missing (exfat-fuse): ") +
                QString::fromLocal8Bit(out).trimmed();
        return;
    }
    kind_ = QStringLiteral("exfat (FUSE)");
    mounted_ = true;
}

FatVolume::~FatVolume() {
    // The volume is unmounted before its loop device is freed; loopDevice_ is set only on the
    // exFAT path, after losetup succeeded.
    if (mounted_)
        Run(QStringLiteral("umount"), {mountPoint_});
    if (!loopDevice_.isEmpty())
        Run(QStringLiteral("losetup"), {QStringLiteral("-d"), loopDevice_});
}

namespace {

// Makes an image file of `size` in `dir`, formats it with `mkfs` and mounts it through a
// loop device at dir/mnt. Empty, or why it failed.
QString MountImage(const QString& dir, const char* size, const QStringList& mkfs,
                   QString& mountPoint) {
    const QString image = dir + QStringLiteral("/volume.img");
    mountPoint = dir + QStringLiteral("/mnt");
    QByteArray out;
    // The first failing step stops the rest; mkfs.mid(1) << image passes the options and then the
    // image, as in mkfs.ext4 -q dir/volume.img.
    if (::mkdir(toNative(mountPoint).constData(), 0755) != 0 ||
        !Run(QStringLiteral("truncate"), {QStringLiteral("-s"), QLatin1String(size), image}) ||
        !Run(mkfs.first(), mkfs.mid(1) << image, &out) ||
        !Run(QStringLiteral("mount"),
             {QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint}, &out))
        return QStringLiteral("cannot make or mount the image (%1): ").arg(mkfs.first()) +
               QString::fromLocal8Bit(out).trimmed();
    return {};
}

} // namespace

Ext4Volume::Ext4Volume(const QString& parent)
    : dir_(parent.isEmpty() ? QDir::tempPath() + QStringLiteral("/ext4-XXXXXX")
                            : parent + QStringLiteral("/ext4-XXXXXX")) {
    why_ = MountImage(dir_.path(), "16M", {QStringLiteral("mkfs.ext4"), QStringLiteral("-q")},
                      mountPoint_);
    // MountImage returns an empty string on success, so an empty why_ means mounted.
    mounted_ = why_.isEmpty();
}

Ext4Volume::~Ext4Volume() {
    if (mounted_)
        Run(QStringLiteral("umount"), {mountPoint_});
}

BtrfsVolume::BtrfsVolume() {
    // The smallest image mkfs.btrfs takes; sparse, so it costs little disk.
    why_ = MountImage(dir_.path(), "128M", {QStringLiteral("mkfs.btrfs"), QStringLiteral("-q")},
                      mountPoint_);
    mounted_ = why_.isEmpty();
}

BtrfsVolume::~BtrfsVolume() {
    if (mounted_)
        Run(QStringLiteral("umount"), {mountPoint_});
}

bool BtrfsVolume::makeSubvolume(const QString& path) const {
    return Run(QStringLiteral("btrfs"),
               {QStringLiteral("-q"), QStringLiteral("subvolume"), QStringLiteral("create"), path});
}

// dir_ is declared before upperRoot_, so it already exists when its path seeds upperRoot_.
OverlayMount::OverlayMount(UpperLayer upperLayer) : upperRoot_(dir_.path()) {
    if (upperLayer == UpperLayer::InMemory) {
        // The upper layer and the work folder move onto a tmpfs of their own; work stays beside
        // upper because overlayfs needs both on one file system.
        memory_ = std::make_unique<TmpfsMount>("16m");
        if (!memory_->ok()) {
            why_ = memory_->why();
            return;
        }
        upperRoot_ = memory_->path();
    }
    // All four folders must be new; any failing mkdir stops before the mount.
    for (const QString& folder :
         {lower(), upper(), upperRoot_ + QStringLiteral("/work"), merged()}) {
        if (::mkdir(toNative(folder).constData(), 0755) != 0) {
            why_ = QStringLiteral("cannot make the layer folders");
            return;
        }
    }
    // For example lowerdir=D/lower,upperdir=T/upper,workdir=T/work, where T is D unless the upper
    // layer is in memory.
    const QByteArray options = "lowerdir=" + toNative(lower()) + ",upperdir=" + toNative(upper()) +
                               ",workdir=" + toNative(upperRoot_) + "/work";
    if (::mount("overlay", toNative(merged()).constData(), "overlay", 0, options.constData()) !=
        0) {
        why_ = QStringLiteral("mount -t overlay failed: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

OverlayMount::~OverlayMount() {
    // Only the overlay is unmounted here; the member memory_ is destroyed after this body, so its
    // tmpfs goes only once the overlay is gone.
    if (mounted_)
        ::umount2(toNative(merged()).constData(), MNT_DETACH);
}

BindMount::BindMount(const QString& folder) {
    // A bind mount ignores the file-system type and data, hence the nulls.
    if (::mount(toNative(folder).constData(), toNative(dir_.path()).constData(), nullptr, MS_BIND,
                nullptr) == 0)
        mounted_ = true;
    else
        why_ = QStringLiteral("mount --bind failed: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
}

BindMount::~BindMount() {
    if (mounted_)
        ::umount2(toNative(dir_.path()).constData(), MNT_DETACH);
}

bool Exists(const QString& path) {
    struct stat st {};
    // lstat does not follow a final symlink, so a dangling link counts as existing.
    return ::lstat(toNative(path).constData(), &st) == 0;
}

struct stat StatOf(const QString& path) {
    struct stat st {};
    ::lstat(toNative(path).constData(), &st);
    return st;
}

QByteArray Bytes(const QString& path) {
    return ReadBytes(toNative(path));
}

bool Write(const QString& path, const QByteArray& data) {
    return WriteBytes(toNative(path), data);
}

QList<QByteArray> Entries(const QString& folder) {
    QList<QByteArray> names;
    // closedir is the deleter, so the folder handle is closed on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(toNative(folder).constData()), &::closedir);
    // A folder that is missing or cannot be opened gives an empty list.
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir.get())) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    // QByteArray compares bytes, so names sort by byte value.
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray Pattern(qsizetype size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    // The seed offsets the start state, so different seeds give different sequences.
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        // A 32-bit xorshift step; only the low byte of each state goes into the data.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

void PrivateTrash::SetUp() {
    dir_ = std::make_unique<QTemporaryDir>();
    // A failed ASSERT_TRUE returns from SetUp, leaving XDG_DATA_HOME unchanged.
    ASSERT_TRUE(dir_->isValid());
    ::setenv("XDG_DATA_HOME", toNative(dir_->path()).constData(), 1);
}

QString PrivateTrash::Files() {
    // Reads the variable back, so the path is the private one only after SetUp has run.
    return fromNative(::getenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/files/");
}

} // namespace sonivane::test
