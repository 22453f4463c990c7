#pragma once

#include <QMouseEvent>
#include <QPushButton>

namespace sonivane {

// A push button that also reports which mouse button was released over it (the right
// button chooses a target folder; any button moves the focus back to the file list).
class CommandButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

Q_SIGNALS:
    void mouseUp(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) {
            e->accept();
            return;
        }
        QPushButton::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        const Qt::MouseButton button = e->button();
        if (button != Qt::RightButton)
            QPushButton::mouseReleaseEvent(e);
        if (rect().contains(e->position().toPoint()))
            Q_EMIT mouseUp(button);
    }
};

} // namespace sonivane
