#pragma once

#include "common/Result.h"

#include <QUrl>

namespace sonivane {

enum class LinkError {
    NotOpened, // no program took the address
};

// Hands a web address to the person's browser. The real one asks the desktop; tests
// record what would have been opened.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // Returns once the address is handed over, not when a page is shown.
    virtual Result<LinkError> Open(const QUrl& url) = 0;
};

} // namespace sonivane
