#pragma once

#include "platform/Dialogs.h"

#include <QString>

namespace sonivane {

// Shows the user a failure through the window's dialogs; the debug log keeps the same
// text for a maintainer. Window thread only.
void WarnUser(Dialogs& dialogs, const QString& text);

} // namespace sonivane
