#pragma once

#include <QString>
#include <QStringList>

namespace sonivane {

// The file list's pattern when none is set.
inline constexpr char kDefaultFilePattern[] = "*.wav;*.mp3";

// The suffixes a pattern such as "*.wav;*.mp3" accepts (".wav", ".mp3"). Patterns are
// separated by ";" and may have blanks around them; each must have the form "*.ext",
// where ext holds no wildcard, blank or "/". Others ("*", "a*", "*.", a blank) are
// ignored. When none is left, the default pattern's suffixes.
QStringList FilePatternSuffixes(const QString& pattern);

} // namespace sonivane
