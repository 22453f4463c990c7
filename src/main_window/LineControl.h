#pragma once

#include <QPainter>
#include <QWidget>

namespace sonivane {

// A one-pixel line in a given colour, as a control that can be placed like any other.
class LineControl : public QWidget {
public:
    LineControl(QWidget* parent, QColor colour) : QWidget(parent), colour_(colour) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setColour(QColor colour) {
        colour_ = colour;
        update();
    }
    QColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

} // namespace sonivane
