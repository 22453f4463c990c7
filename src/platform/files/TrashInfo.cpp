#include "platform/files/TrashInfo.h"

#include "platform/posix/UniqueFd.h"
#include "platform/posix/WriteAll.h"

#include <QList>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace sonivane::trash {

namespace {

// FAT and exFAT hold a name of up to 255 UTF-16 units, whatever its length in bytes.
constexpr qsizetype kLongestNameUnits = 255;
// A part after the last dot up to this long is the extension, kept when a name is cut.
constexpr qsizetype kLongestExtension = 16;

// Bytes of the character that starts at `i`: a whole UTF-8 sequence, else the one byte.
qsizetype charLength(const QByteArray& s, qsizetype i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const qsizetype n = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (n == 1 || i + n > s.size())
        return 1;
    for (qsizetype k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

// UTF-16 units of a name; a byte that is not UTF-8 counts as one.
qsizetype utf16Units(const QByteArray& s) {
    qsizetype units = 0;
    for (qsizetype i = 0; i < s.size();) {
        const qsizetype n = charLength(s, i);
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

// The Path value of an info file: bytes outside the unreserved set escaped as %XX.
QByteArray escapePath(const QByteArray& path) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            std::strchr("/-_.!~*'()", c)) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}
QByteArray deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (!::localtime_r(&now, &local) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return "1970-01-01T00:00:00";
    return text;
}
} // namespace

// The entry name for `baseName` with `tag` (".2", ...) before its extension, such that
// its info file's name fits in `nameMax` bytes and in 255 UTF-16 units: the part before
// the extension is cut at a character. Empty when nothing fits.
QByteArray entryName(const QByteArray& baseName, const QByteArray& tag, qsizetype nameMax) {
    const qsizetype dot = baseName.lastIndexOf('.');
    const bool hasExtension = dot > 0 && baseName.size() - dot <= kLongestExtension;
    const QByteArray stem = hasExtension ? baseName.left(dot) : baseName;
    const QByteArray tail = tag + (hasExtension ? baseName.mid(dot) : QByteArray());
    QList<qsizetype> ends; // where each character of the stem ends
    for (qsizetype i = 0; i < stem.size();) {
        i += charLength(stem, i);
        ends.append(i);
    }
    for (qsizetype k = ends.size(); k > 0; --k) {
        const QByteArray name = stem.left(ends[k - 1]) + tail;
        const QByteArray info = name + kInfoSuffix;
        if (info.size() <= nameMax && utf16Units(info) <= kLongestNameUnits)
            return name;
    }
    return {};
}
QByteArray infoText(const QByteArray& pathValue) {
    return "[Trash Info]\nPath=" + escapePath(pathValue) + "\nDeletionDate=" + deletionDate() +
           "\n";
}

// Creates the info file `name` in `infoDir` (it must not exist) with its content on disk.
int writeInfo(int infoDir, const QByteArray& name, const QByteArray& content) {
    UniqueFd fd(::openat(infoDir, name.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return errno;
    int err = WriteAll(fd.get(), content.constData(), std::size_t(content.size()));
    if (err == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL)
        err = errno;
    if (const int closed = fd.close(); err == 0)
        err = closed;
    if (err != 0)
        ::unlinkat(infoDir, name.constData(), 0);
    return err;
}

} // namespace sonivane::trash
