#pragma once

#include <QString>
#include <QStringList>

namespace sonivane {

// Case-blind natural order ("2.wav" before "10.wav"); names equal but for case are
// ordered by their characters, so the order is total and the same on every read.
bool NaturalLess(const QString& a, const QString& b);

// Splits a pattern such as "*.wav;*.mp3" into the suffixes it accepts (".wav", ".mp3").
QStringList PatternSuffixes(const QString& pattern);

// Regular files (or links to them) of a folder whose names end in one of the suffixes,
// without regard to letter case; hidden files left out; in natural order.
// Returns false when the folder cannot be read.
bool ReadMatchingFiles(const QString& folder, const QStringList& suffixes, QStringList& names);

// Subfolders (or links to them) of a folder, hidden ones left out, in natural order,
// as names. Returns false when the folder cannot be read.
bool ReadSubfolders(const QString& folder, QStringList& names);

} // namespace sonivane
