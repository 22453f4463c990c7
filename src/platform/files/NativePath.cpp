/*
 * Converts between native byte names and QString without loss. Valid UTF-8 is decoded. Each byte
 * outside valid UTF-8 becomes one lone low surrogate in U+DC80..U+DCFF. toNative reverses both.
 * displayName turns those escapes into U+FFFD for showing, and quotedName adds quotes around that.
 */
#include "platform/files/NativePath.h"

#include <cstring>

namespace sonivane {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
// The escapes of the bytes 0x80 to 0xFF; a byte below 0x80 is always valid UTF-8.
constexpr char16_t kFirstEscape = kEscapeBase + 0x80;
constexpr char16_t kLastEscape = kEscapeBase + 0xFF;

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0 when it is invalid.
int validSequence(const unsigned char* p, qsizetype n, char32_t& cp) {
    const unsigned char b = p[0];
    int len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the data is invalid: its first byte is escaped and the scan
    // goes on at the next byte.
    if (n < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

QString fromNative(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = 0;
        const int len = validSequence(p + i, n - i, cp);
        if (len == 0) {
            // Only the first byte is escaped, so 0xFF becomes U+DCFF; bytes below 0x80 never reach
            // here because validSequence accepts them.
            out.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QString fromNative(const char* bytes) {
    return fromNative(QByteArray(bytes, qsizetype(std::strlen(bytes))));
}

QByteArray toNative(const QString& path) {
    QByteArray out;
    out.reserve(path.size());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        char32_t cp = u;
        // The pair check comes before the escape check because U+DC80..U+DCFF are also low
        // surrogates. U+10080 is D800 DC80, and it must encode as four bytes, not as a byte
        // escape.
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            cp = QChar::surrogateToUcs4(u, path.at(i + 1).unicode());
            ++i;
        } else if (u >= kFirstEscape && u <= kLastEscape) {
            out.append(char(u - kEscapeBase));
            continue;
        } else if (QChar::isSurrogate(u)) {
            cp = 0xFFFD; // a lone surrogate that no name of ours produced
        }
        // For example, U+00E9 takes the two-byte branch: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
        if (cp < 0x80) {
            out.append(char(cp));
        } else if (cp < 0x800) {
            out.append(char(0xC0 | (cp >> 6)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.append(char(0xE0 | (cp >> 12)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

QString displayName(const QString& path) {
    QString out = path;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t u = out.at(i).unicode();
        // A low surrogate right after a high one is half of a real character, not an escaped byte.
        const bool pairedLow = i > 0 && QChar::isHighSurrogate(out.at(i - 1).unicode());
        if (u >= kFirstEscape && u <= kLastEscape && !pairedLow)
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

QString quotedName(const QString& path) {
    return u'"' + displayName(path) + u'"';
}

} // namespace sonivane
