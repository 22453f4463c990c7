#include "platform/desktop/FontWarmUp.h"

#include <fontconfig/fontconfig.h>
#include <system_error>

namespace sonivane {

FontWarmUp::FontWarmUp() {
    try {
        // A failure here is Qt's to report when it reads the configuration itself.
        thread_ = std::thread([] { (void)FcInit(); });
    } catch (const std::system_error&) {
        // No thread: Qt reads the configuration when it first needs it.
    }
}

FontWarmUp::~FontWarmUp() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace sonivane
