#pragma once

#include "actions/Action.h"

#include <QKeyCombination>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

namespace sonivane {

class ProfileFile;

// Which key gives which action: the program's defaults, changed by the [Keys] section of
// the settings file ("Undo=Ctrl+Z", the key in Qt's portable text; several keys for one
// action are parted by "; ", and an empty value leaves the action without a key).
//
// A key held with more modifiers than any binding names still gives the action of the
// binding that names most of them: Ctrl+3 moves to 3 as 3 does, Ctrl+Shift+Delete
// deletes for good as Shift+Delete does. The keypad's flag never counts.
class KeyBindings {
public:
    static const QString kSection; // "Keys"

    // The program's own keys.
    static KeyBindings Defaults();
    // The defaults with the [Keys] section of the settings file at `path` read over them.
    // Read only: the file is never written here.
    static KeyBindings FromFile(const QString& path);

    // Takes the [Keys] section's entries. An entry that names no action or no key keeps
    // the default and is logged once (sonivane.settings).
    void ReadKeysSection(const ProfileFile& file);
    // Gives the action these keys in place of the ones it had. A key given here is taken
    // from any action that had it by default.
    void Bind(Action action, const QList<QKeyCombination>& keys);

    // The action of `key` held with `modifiers`, if any.
    std::optional<Action> Find(int key, Qt::KeyboardModifiers modifiers) const;
    QList<QKeyCombination> KeysOf(Action action) const;
    // The keys of an action as the desktop writes them ("Shift+3", "Ctrl+Z"), parted by
    // ", "; empty when it has none.
    QString KeyText(Action action) const;

private:
    struct Binding {
        QKeyCombination key;
        Action action;
        bool chosen; // from the settings file: wins over a default of the same key
    };
    std::vector<Binding> bindings_;
};

} // namespace sonivane
