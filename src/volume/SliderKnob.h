#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <functional>

namespace sonivane {

// The knob picture of a volume slider; reports presses and moves in its own pixels.
class SliderKnob : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void(QPointF)> onMouseDown;
    std::function<void(Qt::MouseButtons, QPointF)> onMouseMove;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (onMouseDown)
            onMouseDown(e->position());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (onMouseMove)
            onMouseMove(e->buttons(), e->position());
    }
};

} // namespace sonivane
