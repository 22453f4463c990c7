#pragma once

#include "platform/files/FileError.h"

#include <QString>
#include <QStringList>

namespace sonivane {

// Case-blind natural order ("2.wav" before "10.wav"); names equal but for case are
// ordered by their characters, so the order is total and the same on every read.
bool NaturalLess(const QString& a, const QString& b);

// Splits a pattern such as "*.wav;*.mp3" into the suffixes it accepts (".wav", ".mp3").
QStringList PatternSuffixes(const QString& pattern);

// Regular files (or links to them) of a folder whose names end in one of the suffixes,
// without regard to letter case; hidden files left out; in natural order. Fails when
// the folder cannot be read (logged to sonivane.files: a missing folder at debug level,
// any other cause as a warning); `names` is then empty.
FileResult ReadMatchingFiles(const QString& folder, const QStringList& suffixes,
                             QStringList& names);

// Subfolders (or links to them) of a folder, hidden ones left out, in natural order,
// as names. Fails as ReadMatchingFiles does.
FileResult ReadSubfolders(const QString& folder, QStringList& names);

} // namespace sonivane
