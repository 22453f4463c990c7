/*
 * Logs the warning text as debug output of the files category, then shows it in a dialog.
 */
#include "platform/files/UserWarning.h"

#include "platform/log/LogCategories.h"

namespace sonivane {

void WarnUser(Dialogs& dialogs, const QString& text) {
    qCDebug(lcFiles, "%s", qUtf8Printable(text));
    dialogs.Warning(text);
}

} // namespace sonivane
