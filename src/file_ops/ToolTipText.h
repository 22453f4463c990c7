#pragma once

#include <QString>

namespace sonivane {

// A tooltip that shows `text` exactly as written. Qt reads a tooltip as markup when it
// looks like markup; such a text is escaped (blanks and line breaks kept), any other
// text is returned unchanged.
QString PlainToolTip(const QString& text);

} // namespace sonivane
