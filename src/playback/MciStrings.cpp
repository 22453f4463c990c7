/*
 * Prepares strings passed to and from the media channel: a file's name after its last slash, an
 * answer cut at its first NUL, and a path quoted for an open command.
 */
#include "playback/MciStrings.h"

#include "platform/files/NativePath.h"

namespace sonivane {

QString FileTitleOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    // With no slash, the whole path is kept, without the 255-character limit.
    QString title = slash < 0 ? path : path.mid(slash + 1, 255);
    const qsizetype cut = title.indexOf(u'/');
    return cut < 0 ? title : title.left(cut);
}

QString TrimAtNul(const QString& text) {
    QString t = text.trimmed();
    // Trimming comes first, so blanks before a NUL stay: "ab \0x" gives "ab ".
    const qsizetype nul = t.indexOf(QChar(u'\0'));
    return nul < 0 ? t : t.left(nul);
}

std::string QuoteForCommand(const QString& path) {
    const QByteArray bytes = toNative(path);
    std::string out;
    out.reserve(size_t(bytes.size()) + 2);
    out.push_back('"');
    for (const char c : bytes) {
        // The native bytes are escaped, so x"y is written as "x\"y".
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace sonivane
