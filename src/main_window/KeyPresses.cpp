/*
 * Looks up remembered key presses by physical key, keeping at most one per key, and recognises
 * repeated sightings of a single key event.
 */
#include "main_window/KeyPresses.h"

#include <QKeyEvent>
#include <algorithm>

namespace sonivane {

const KeyPresses::Down* KeyPresses::Find(int identity) const {
    const auto found = std::find_if(down_.begin(), down_.end(),
                                    [&](const Down& k) { return k.identity == identity; });
    return found == down_.end() ? nullptr : &*found;
}

void KeyPresses::Forget(int identity) {
    down_.removeIf([&](const Down& k) { return k.identity == identity; });
}

void KeyPresses::Remember(const Down& down) {
    Forget(down.identity);
    down_.append(down);
}

bool KeyPresses::FirstSighting(const QKeyEvent* event, QWidget* receiver) {
    // The same event object, of the same type, reaching an ancestor of the last receiver is that
    // event bubbling up, not a new key.
    if (event == lastEvent_ && int(event->type()) == lastType_ && lastReceiver_ &&
        receiver != lastReceiver_ && receiver->isAncestorOf(lastReceiver_))
        return false;
    lastEvent_ = event;
    lastType_ = int(event->type());
    lastReceiver_ = receiver;
    return true;
}

} // namespace sonivane
