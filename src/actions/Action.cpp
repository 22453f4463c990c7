/*
 * Maps each Action to its settings name through kNames, which is indexed by the enum's value, and
 * derives the target slots of the move and copy ranges from the enum's order. kNames is sized from
 * kAllActions, so its strings must stay in the enum's order.
 */
#include "actions/Action.h"

namespace sonivane {

namespace {

constexpr std::array<const char*, kAllActions.size()> kNames{
    "MoveTo1",       "MoveTo2",          "MoveTo3",       "MoveTo4",       "MoveTo5",
    "MoveTo6",       "CopyTo1",          "CopyTo2",       "CopyTo3",       "CopyTo4",
    "CopyTo5",       "CopyTo6",          "Delete",        "DeleteForGood", "Rename",
    "Refresh",       "SelectAll",        "Undo",          "Play",          "Pause",
    "Stop",          "SkimBack5s",       "SkimForward5s", "SkimBack1s",    "SkimForward1s",
    "SkimBackTenth", "SkimForwardTenth", "Replay",        "Loop",
};

} // namespace

QString ActionName(Action action) {
    // The enum value is the index, e.g. Action::Undo (17) picks "Undo".
    return QString::fromLatin1(kNames[std::size_t(action)]);
}

// A linear, case-insensitive search over every action, e.g. "moveto3" gives MoveTo3. Unknown names
// give nothing.
std::optional<Action> ActionFromName(const QString& name) {
    for (const Action action : kAllActions)
        if (name.compare(QLatin1String(kNames[std::size_t(action)]), Qt::CaseInsensitive) == 0)
            return action;
    return std::nullopt;
}

int TargetSlot(Action action) {
    const int i = int(action);
    // Slots are offsets within each range, e.g. MoveTo4 (3) gives 3 - 0 + 1 = 4, and CopyTo2 (7)
    // gives 7 - 6 + 1 = 2.
    if (i >= int(Action::MoveTo1) && i <= int(Action::MoveTo6))
        return i - int(Action::MoveTo1) + 1;
    if (i >= int(Action::CopyTo1) && i <= int(Action::CopyTo6))
        return i - int(Action::CopyTo1) + 1;
    return 0;
}

Action MoveTo(int slot) {
    // The inverse of TargetSlot for moves: slot 3 gives MoveTo1 plus 2, which is MoveTo3.
    return Action(int(Action::MoveTo1) + slot - 1);
}

Action CopyTo(int slot) {
    return Action(int(Action::CopyTo1) + slot - 1);
}

// Eight actions act on the press: SelectAll, the six skim keys and Replay. Every other action
// falls to default and acts on release.
bool ActsOnPress(Action action) {
    switch (action) {
    case Action::SelectAll:
    case Action::SkimBack5s:
    case Action::SkimForward5s:
    case Action::SkimBack1s:
    case Action::SkimForward1s:
    case Action::SkimBackTenth:
    case Action::SkimForwardTenth:
    case Action::Replay:
        return true;
    default:
        return false;
    }
}

} // namespace sonivane
