#pragma once

#include <QString>
#include <array>
#include <optional>

namespace sonivane {

// Every command the window's keys can give. The names (ActionName) are the keys of the
// settings file's [Keys] section.
enum class Action {
    MoveTo1,
    MoveTo2,
    MoveTo3,
    MoveTo4,
    MoveTo5,
    MoveTo6,
    CopyTo1,
    CopyTo2,
    CopyTo3,
    CopyTo4,
    CopyTo5,
    CopyTo6,
    Delete,
    DeleteForGood,
    Rename,
    Refresh,
    SelectAll,
    Undo,
    Play,
    Pause,
    Stop,
    SkimBack5s,
    SkimForward5s,
    SkimBack1s,
    SkimForward1s,
    SkimBackTenth,
    SkimForwardTenth,
    Replay,
    Loop,
};

inline constexpr std::array kAllActions{
    Action::MoveTo1,       Action::MoveTo2,       Action::MoveTo3,
    Action::MoveTo4,       Action::MoveTo5,       Action::MoveTo6,
    Action::CopyTo1,       Action::CopyTo2,       Action::CopyTo3,
    Action::CopyTo4,       Action::CopyTo5,       Action::CopyTo6,
    Action::Delete,        Action::DeleteForGood, Action::Rename,
    Action::Refresh,       Action::SelectAll,     Action::Undo,
    Action::Play,          Action::Pause,         Action::Stop,
    Action::SkimBack5s,    Action::SkimForward5s, Action::SkimBack1s,
    Action::SkimForward1s, Action::SkimBackTenth, Action::SkimForwardTenth,
    Action::Replay,        Action::Loop,
};

// "MoveTo3", "Undo": the name the settings file and the documentation use.
QString ActionName(Action action);
// The action of a name, whatever its letter case; none for an unknown name.
std::optional<Action> ActionFromName(const QString& name);

// The target slot (1 to 6) of a move or copy, else 0.
int TargetSlot(Action action);
Action MoveTo(int slot); // slot 1 to 6
Action CopyTo(int slot); // slot 1 to 6

// When an action is carried out: most on the key's release, with the modifiers held when
// it went down; selecting all on the press, as the file list's own keys act; the skim keys
// and Replay on every press, so that a held key repeats.
bool ActsOnPress(Action action);

} // namespace sonivane
