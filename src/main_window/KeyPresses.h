#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace sonivane {

// Key preview's memory: the keys whose press reached the window with what each is to do on
// its release (the key code and the modifiers held when it went down), and the key event
// last looked at, so that each key is acted on once. Window thread only.
class KeyPresses {
public:
    struct Down {
        int identity = 0; // the physical key
        int keyCode = 0;  // Key_1 to Key_6 for a sorting key
        bool digitRow = false;
        Qt::KeyboardModifiers shift;
    };

    const Down* Find(int identity) const;
    void Forget(int identity);
    // Remembers a press, in place of an earlier one of the same key.
    void Remember(const Down& down);
    // False when `receiver` is a parent of the widget that saw `event` last: the filter
    // sees one event once per widget it passes on its way up to the window.
    bool FirstSighting(const QKeyEvent* event, QWidget* receiver);

private:
    QList<Down> down_;
    const QEvent* lastEvent_ = nullptr;
    int lastType_ = 0;
    QPointer<QWidget> lastReceiver_;
};

} // namespace sonivane
