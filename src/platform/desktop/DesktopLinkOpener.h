#pragma once

#include "platform/LinkOpener.h"

namespace sonivane {

// Opens addresses through the desktop's own choice of browser (xdg-open and the like).
// Window's thread only.
class DesktopLinkOpener : public LinkOpener {
public:
    Result<LinkError> Open(const QUrl& url) override;
};

} // namespace sonivane
