#include "platform/desktop/DesktopLinkOpener.h"

#include "platform/log/LogCategories.h"

#include <QDesktopServices>

namespace sonivane {

Result<LinkError> DesktopLinkOpener::Open(const QUrl& url) {
    if (QDesktopServices::openUrl(url))
        return {};
    // Qt gives no reason; the usual one is a desktop without a browser set up.
    Error<LinkError> error{LinkError::NotOpened,
                           QStringLiteral("cannot open %1: no program on this desktop took it")
                               .arg(url.toDisplayString())};
    qCWarning(lcApp).noquote() << error.message;
    return error;
}

} // namespace sonivane
