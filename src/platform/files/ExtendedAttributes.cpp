/*
 * Copies the user.* attributes and the POSIX access ACL from one open file to another, and gathers
 * what the target refused into an AttributeLoss. ListNames and ReadValue learn the size with a
 * first call and read with a second, and ask again, up to eight times, when the data grew in
 * between. CopyExtendedAttributes walks the NUL-separated names, skips those not carried and
 * writes each value. It then removes an access ACL that the target holds when the source had none.
 * Add merges the losses of several copies, and Text makes them one log line.
 */
#include "platform/files/ExtendedAttributes.h"

#include "platform/files/FileError.h"
#include "platform/files/NativePath.h"

#include <cerrno>
#include <string_view>
#include <sys/xattr.h>

namespace sonivane {

namespace {

constexpr std::string_view kAccessAcl = "system.posix_acl_access";

bool Carried(std::string_view name) {
    // For names shorter than five characters, substr yields the whole name, which simply fails the
    // comparison.
    return name.substr(0, 5) == "user." || name == kAccessAcl;
}

// The names of a file's extended attributes, NUL-separated; empty with `err` 0 when its
// file system has none.
QByteArray ListNames(int fd, int& err) {
    err = 0;
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) {
            // A size of zero, or ENOTSUP from a file system without attributes, gives an empty
            // list with err 0; any other failure sets err.
            if (size < 0 && errno != ENOTSUP)
                err = errno;
            return {};
        }
        QByteArray names(size, Qt::Uninitialized);
        const ssize_t got = ::flistxattr(fd, names.data(), size_t(names.size()));
        if (got >= 0) {
            names.truncate(got);
            return names;
        }
        if (errno != ERANGE) { // ERANGE: one was added meanwhile, ask again
            err = errno;
            return {};
        }
    }
    // Eight rounds that all ended in ERANGE are reported as ERANGE.
    err = ERANGE;
    return {};
}

// The value of one attribute; false with `err` set, ENODATA when it went meanwhile.
bool ReadValue(int fd, const char* name, QByteArray& value, int& err) {
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            err = errno;
            return false;
        }
        // A size of zero is a valid, empty value.
        value.resize(size);
        const ssize_t got = ::fgetxattr(fd, name, value.data(), size_t(value.size()));
        if (got >= 0) {
            value.truncate(got);
            return true;
        }
        if (errno != ERANGE) {
            err = errno;
            return false;
        }
    }
    err = ERANGE;
    return false;
}

} // namespace

void AttributeLoss::Add(const AttributeLoss& other) {
    if (other.Empty())
        return;
    // The first loss merged supplies the target and the cause; every loss adds its file count and
    // any attribute names not yet listed.
    if (Empty()) {
        firstTarget = other.firstTarget;
        cause = other.cause;
    }
    files += other.files;
    for (const QByteArray& name : other.names)
        if (!names.contains(name))
            names.append(name);
}

QString AttributeLoss::Text(const char* done) const {
    QStringList list;
    for (const QByteArray& name : names)
        list << QString::fromUtf8(name);
    // With files 1 and done "copied", this reads "1 file copied without some of their extended
    // attributes".
    return QStringLiteral("%1 %2 %3 without some of their extended attributes (%4): %5; the "
                          "first is '%6'")
        .arg(files)
        .arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"), QLatin1String(done),
             CauseText(FileError(cause)), list.join(QStringLiteral(", ")), fromNative(firstTarget));
}

AttributeLoss CopyExtendedAttributes(int from, int to, const QByteArray& target) {
    AttributeLoss lost;
    const auto refused = [&](const QByteArray& name, int err) {
        // However many attributes one copy refuses, this file counts once, and the errno of its
        // first refusal is kept as the cause.
        if (lost.Empty()) {
            lost.files = 1;
            lost.firstTarget = target;
            lost.cause = err;
        }
        if (!lost.names.contains(name))
            lost.names.append(name);
    };
    int err = 0;
    const QByteArray names = ListNames(from, err);
    if (err != 0) {
        // When the source's names cannot be listed, nothing is copied, and the loss holds a
        // placeholder in place of an attribute name.
        refused(QByteArrayLiteral("(the source's list)"), err);
        return lost;
    }
    bool sourceHasAcl = false;
    for (qsizetype begin = 0; begin < names.size();) {
        const qsizetype end = names.indexOf('\0', begin);
        const QByteArray name = names.mid(begin, (end < 0 ? names.size() : end) - begin);
        // A last name without a closing NUL ends at the buffer's end; empty names from doubled
        // NULs are skipped.
        begin = end < 0 ? names.size() : end + 1;
        if (name.isEmpty() || !Carried(std::string_view(name.constData(), size_t(name.size()))))
            continue;
        QByteArray value;
        if (!ReadValue(from, name.constData(), value, err)) {
            // ENODATA means the attribute was removed after the listing, which is not a loss.
            if (err != ENODATA)
                refused(name, err);
            continue;
        }
        if (name == kAccessAcl.data())
            sourceHasAcl = true;
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            refused(name, errno);
    }
    // The target's ACL is looked up first, so that a target with none needs no removal call;
    // ENODATA on removal means it went meanwhile.
    if (!sourceHasAcl && ::fgetxattr(to, kAccessAcl.data(), nullptr, 0) >= 0 &&
        ::fremovexattr(to, kAccessAcl.data()) != 0 && errno != ENODATA)
        refused(QByteArray(kAccessAcl.data()), errno);
    return lost;
}

} // namespace sonivane
