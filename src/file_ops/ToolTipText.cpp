#include "file_ops/ToolTipText.h"

#include <QTextDocument>

namespace sonivane {

QString PlainToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

} // namespace sonivane
