/*
 * Sets both target buttons' tooltips to text shown literally, escaping it only when Qt would take
 * it for markup.
 */
#include "file_ops/ToolTipText.h"

#include <QPushButton>
#include <QTextDocument>

namespace sonivane {

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void ShowTargetToolTip(QPushButton& copy, QPushButton& move, const QString& text) {
    copy.setToolTip(PlainToolTip(text));
    // Reuses the already escaped text instead of converting it twice.
    move.setToolTip(copy.toolTip());
}

} // namespace sonivane
