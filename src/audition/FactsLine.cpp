/*
 * Paints a single line of text, cut with a trailing ellipsis to the width at each paint, and keeps
 * the full text as a plain tooltip.
 */
#include "audition/FactsLine.h"

#include "file_ops/ToolTipText.h"

#include <QPainter>

namespace sonivane {

FactsLine::FactsLine(QWidget* parent) : QWidget(parent) {
    // Ignored horizontally so that a long text never widens the strip; fixed at one line's height.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FactsLine::SetText(const QString& text) {
    // The same text again: no tooltip change and no repaint.
    if (text == text_)
        return;
    text_ = text;
    setToolTip(PlainToolTip(text));
    update();
}

QString FactsLine::ShownText() const {
    return fontMetrics().elidedText(text_, Qt::ElideRight, width());
}

QSize FactsLine::sizeHint() const {
    return {fontMetrics().averageCharWidth() * 40, fontMetrics().height()};
}

QSize FactsLine::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void FactsLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ShownText());
}

} // namespace sonivane
