#pragma once

#include <QString>
#include <vector>

namespace sonivane {

// One mounted volume as the drive list shows it.
struct MountedVolume {
    QString mountPoint; // "/", "/media/card"
    QString label;      // may be empty
    // "mount point [label]", or the mount point alone.
    QString text() const {
        return label.isEmpty() ? mountPoint
                               : mountPoint + QStringLiteral(" [") + label + QStringLiteral("]");
    }
};

// The mounted volumes that hold user files.
class VolumeList {
public:
    virtual ~VolumeList() = default;
    virtual std::vector<MountedVolume> Volumes() = 0;
};

} // namespace sonivane
