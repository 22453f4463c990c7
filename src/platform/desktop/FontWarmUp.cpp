#include "platform/desktop/FontWarmUp.h"

#include <fontconfig/fontconfig.h>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace sonivane {

FontWarmUp::FontWarmUp() {
    try {
        // A failure here is Qt's to report when it reads the configuration itself.
        thread_ = std::thread([] {
            // Behind the main thread, which has the display to connect to meanwhile; a
            // failure leaves it at the same priority, which is only slower.
            (void)::setpriority(PRIO_PROCESS, id_t(::gettid()), 10);
            (void)FcInit();
        });
    } catch (const std::system_error&) {
        // No thread: Qt reads the configuration when it first needs it.
    }
}

FontWarmUp::~FontWarmUp() {
    Wait();
}

void FontWarmUp::Wait() {
    if (thread_.joinable())
        thread_.join();
}

} // namespace sonivane
