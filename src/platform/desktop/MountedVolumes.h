#pragma once

#include "platform/VolumeList.h"

namespace sonivane {

// The mounted volumes from QStorageInfo, without pseudo and zero-size file systems.
class MountedVolumes : public VolumeList {
public:
    std::vector<MountedVolume> Volumes() override;
};

} // namespace sonivane
