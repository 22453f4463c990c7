/*
 * Builds the default key table, then lets the settings file's [Keys] entries replace an action's
 * keys as chosen bindings. Find matches one key press against the table, and KeysOf and KeyText
 * read it back for display.
 */
#include "actions/KeyBindings.h"

#include "platform/log/LogCategories.h"
#include "platform/profile/ProfileFile.h"

#include <QKeySequence>
#include <algorithm>
#include <bit>

namespace sonivane {

namespace {

// Only these modifiers count. Find masks off any others, and ParseKeys refuses a key that names
// one.
constexpr Qt::KeyboardModifiers kCounted =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

int ModifierCount(Qt::KeyboardModifiers m) {
    // Each modifier is one bit, so Ctrl+Shift gives 2.
    return std::popcount(unsigned(m.toInt()));
}

// The keys of a [Keys] value; none when any part of it is not one key.
std::optional<QList<QKeyCombination>> ParseKeys(const QString& value) {
    QList<QKeyCombination> keys;
    // A blank value gives an empty list, which Bind takes as leaving the action with no key.
    if (value.trimmed().isEmpty())
        return keys;
    for (const QKeySequence& sequence :
         QKeySequence::listFromString(value, QKeySequence::PortableText)) {
        // Find matches a single key press, so a sequence of several presses is refused.
        if (sequence.count() != 1)
            return std::nullopt;
        const QKeyCombination key = sequence[0];
        // Unparsable text gives Key_unknown or key 0.
        if (key.key() == Qt::Key_unknown || key.key() == Qt::Key(0) ||
            (key.keyboardModifiers() & ~kCounted))
            return std::nullopt;
        keys.append(key);
    }
    // Non-blank text that yields no key is refused, unlike a blank value.
    if (keys.isEmpty())
        return std::nullopt;
    return keys;
}

} // namespace

const QString KeyBindings::kSection = QStringLiteral("Keys");

KeyBindings KeyBindings::Defaults() {
    KeyBindings b;
    const auto add = [&b](Action action, Qt::KeyboardModifiers m, Qt::Key key) {
        b.bindings_.push_back({QKeyCombination(m, key), action, false});
    };
    // Relies on Qt's digit codes being consecutive: slot 3 gives Key_3 to move and Shift+Key_3 to
    // copy.
    for (int slot = 1; slot <= 6; ++slot) {
        const auto digit = Qt::Key(Qt::Key_0 + slot);
        add(MoveTo(slot), Qt::NoModifier, digit);
        add(CopyTo(slot), Qt::ShiftModifier, digit);
    }
    // Clear is the keypad's 5 without Num Lock on some keyboards, and deleted as Delete.
    for (const Qt::Key key : {Qt::Key_Delete, Qt::Key_Clear}) {
        add(Action::Delete, Qt::NoModifier, key);
        add(Action::DeleteForGood, Qt::ShiftModifier, key);
    }
    add(Action::Rename, Qt::NoModifier, Qt::Key_F2);
    add(Action::Refresh, Qt::NoModifier, Qt::Key_F5);
    add(Action::SelectAll, Qt::ControlModifier, Qt::Key_A);
    add(Action::Undo, Qt::ControlModifier, Qt::Key_Z);
    add(Action::SkimBack5s, Qt::NoModifier, Qt::Key_Left);
    add(Action::SkimForward5s, Qt::NoModifier, Qt::Key_Right);
    add(Action::SkimBack1s, Qt::ShiftModifier, Qt::Key_Left);
    add(Action::SkimForward1s, Qt::ShiftModifier, Qt::Key_Right);
    add(Action::SkimBackTenth, Qt::ControlModifier, Qt::Key_Left);
    add(Action::SkimForwardTenth, Qt::ControlModifier, Qt::Key_Right);
    add(Action::Replay, Qt::NoModifier, Qt::Key_Backspace);
    add(Action::Loop, Qt::ControlModifier, Qt::Key_L);
    return b;
}

KeyBindings KeyBindings::FromFile(const QString& path) {
    // Defaults come first, so actions the file leaves out keep their default keys.
    KeyBindings b = Defaults();
    ProfileFile file(path);
    // A file that cannot be read is told about where the settings are read.
    if (file.Load())
        b.ReadKeysSection(file);
    return b;
}

void KeyBindings::ReadKeysSection(const ProfileFile& file) {
    for (const QString& name : file.Keys(kSection)) {
        const QString value = file.Value(kSection, name);
        const std::optional<Action> action = ActionFromName(name.trimmed());
        // An unknown name skips parsing, so both failures take the same warning.
        const std::optional<QList<QKeyCombination>> keys = action ? ParseKeys(value) : std::nullopt;
        if (!keys) {
            qCWarning(lcSettings, "[%s] %s=%s is not an action and its keys; the default is kept",
                      qUtf8Printable(kSection), qUtf8Printable(name), qUtf8Printable(value));
            continue;
        }
        Bind(*action, *keys);
    }
}

void KeyBindings::Bind(Action action, const QList<QKeyCombination>& keys) {
    // Drops all earlier bindings of this action, plus default bindings of these keys. A key chosen
    // for two actions stays on both, and Find then gives the one read first.
    std::erase_if(bindings_, [&](const Binding& b) {
        return b.action == action || (!b.chosen && keys.contains(b.key));
    });
    for (const QKeyCombination key : keys)
        bindings_.push_back({key, action, true});
}

std::optional<Action> KeyBindings::Find(int key, Qt::KeyboardModifiers modifiers) const {
    const Qt::KeyboardModifiers held = modifiers & kCounted;
    const Binding* best = nullptr;
    for (const Binding& b : bindings_) {
        const Qt::KeyboardModifiers named = b.key.keyboardModifiers();
        // Skips a binding that names a modifier not held. Extra held modifiers are allowed.
        if (int(b.key.key()) != key || (named & ~held))
            continue;
        // With Ctrl+Shift+Delete, Delete (0 named) is taken first and Shift+Delete (1) replaces
        // it. On an equal count a chosen binding beats a default.
        if (!best || ModifierCount(named) > ModifierCount(best->key.keyboardModifiers()) ||
            (ModifierCount(named) == ModifierCount(best->key.keyboardModifiers()) && b.chosen &&
             !best->chosen))
            best = &b;
    }
    return best ? std::optional<Action>(best->action) : std::nullopt;
}

QList<QKeyCombination> KeyBindings::KeysOf(Action action) const {
    QList<QKeyCombination> keys;
    for (const Binding& b : bindings_)
        if (b.action == action)
            keys.append(b.key);
    return keys;
}

QString KeyBindings::KeyText(Action action) const {
    QStringList texts;
    for (const QKeyCombination key : KeysOf(action))
        texts.append(QKeySequence(key).toString(QKeySequence::NativeText));
    return texts.join(QStringLiteral(", "));
}

} // namespace sonivane
