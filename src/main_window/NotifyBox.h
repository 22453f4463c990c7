#pragma once

#include <QKeyEvent>
#include <QWidget>
#include <functional>

namespace sonivane {

// The hidden box that mixer change notifications are posted to, as key presses.
class NotifyBox : public QWidget {
public:
    explicit NotifyBox(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }
    std::function<void()> onKeyDown;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        e->accept();
        if (onKeyDown)
            onKeyDown();
    }
};

} // namespace sonivane
