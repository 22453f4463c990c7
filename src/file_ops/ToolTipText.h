#pragma once

#include <QString>

class QPushButton;

namespace sonivane {

// A tooltip that shows `text` exactly as written. Qt reads a tooltip as markup when it
// looks like markup; such a text is escaped (blanks and line breaks kept), any other
// text is returned unchanged.
QString PlainToolTip(const QString& text);

// Shows `text` as the tooltip of both buttons of a target slot, exactly as written (see
// PlainToolTip): a folder's name may look like markup.
void ShowTargetToolTip(QPushButton& copy, QPushButton& move, const QString& text);

} // namespace sonivane
