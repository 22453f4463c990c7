#pragma once

#include "platform/media/MediaLog.h"

namespace sonivane {

// Carries what the media layer logs into the sonivane.media category. main() installs
// one for the life of the program (InstallMediaLog); any thread may write to it.
class QtMediaLog : public MediaLog {
public:
    bool Enabled(MediaLogLevel level) const override;
    void Write(MediaLogLevel level, std::string_view message) override;
};

} // namespace sonivane
