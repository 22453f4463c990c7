/*
 * Turns a ';'-separated pattern into the distinct suffixes it accepts, and falls back to the
 * default pattern's suffixes when none is valid.
 */
#include "main_window/FilePattern.h"

namespace sonivane {
namespace {

bool ValidSuffix(const QString& suffix) {
    if (suffix.size() < 2 || suffix[0] != u'.')
        return false;
    for (const QChar c : suffix)
        if (c == u'*' || c == u'?' || c == u'[' || c == u'/' || c == QChar(0) || c.isSpace())
            return false;
    return true;
}

QStringList ValidSuffixes(const QString& pattern) {
    QStringList out;
    for (const QString& part : pattern.split(u';')) {
        const QString p = part.trimmed();
        // For " *.wav ; *.WAV;*.wav" the parts trim to "*.wav", "*.WAV" and "*.wav", giving ".wav"
        // and ".WAV", because the duplicate check is case-sensitive.
        if (p.startsWith(u'*') && ValidSuffix(p.mid(1)) && !out.contains(p.mid(1)))
            out.append(p.mid(1));
    }
    return out;
}

} // namespace

QStringList FilePatternSuffixes(const QString& pattern) {
    QStringList out = ValidSuffixes(pattern);
    if (out.isEmpty())
        out = ValidSuffixes(QString::fromLatin1(kDefaultFilePattern));
    return out;
}

} // namespace sonivane
