/*
 * Keeps one handler per action in an array indexed by the action's value; a later Set for the same
 * action replaces the earlier one.
 */
#include "actions/ActionHandlers.h"

namespace sonivane {

void ActionHandlers::Set(Action action, Handler handler) {
    handlers_[std::size_t(action)] = std::move(handler);
}

void ActionHandlers::Set(Action action, const std::function<void()>& handler) {
    // A handler that returns nothing is counted as having acted.
    Set(action, Handler([handler] {
            handler();
            return true;
        }));
}

bool ActionHandlers::Run(Action action) const {
    const Handler& handler = handlers_[std::size_t(action)];
    return handler && handler();
}

} // namespace sonivane
