#pragma once

#include "actions/Action.h"

#include <array>
#include <functional>

namespace sonivane {

// What carries out each action: the window sets one handler per action, and the keys
// reach the commands only through here.
class ActionHandlers {
public:
    // Returns whether the action was carried out (a key press that was is not handed on
    // to the focused control).
    using Handler = std::function<bool()>;

    void Set(Action action, Handler handler);
    void Set(Action action, const std::function<void()>& handler);
    // Carries out the action; false when it has no handler or did nothing.
    bool Run(Action action) const;

private:
    std::array<Handler, kAllActions.size()> handlers_;
};

} // namespace sonivane
