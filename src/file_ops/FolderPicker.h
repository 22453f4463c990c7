#pragma once

#include <QString>

namespace sonivane {

// The folder itself when it exists, else the folder one level above it (with its
// trailing "/" when the file system takes that as a folder, else without), else empty.
QString NearestExistingFolder(const QString& path);

} // namespace sonivane
