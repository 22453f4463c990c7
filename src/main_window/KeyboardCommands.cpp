// The window's keys: each is looked up in the key bindings and its action carried out
// (sorting with 1 to 6, Delete, F2, F5, Ctrl+A, Ctrl+Z by default); and the folder-list walk.
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "main_window/NotifyBox.h"
#include "main_window/frmMain.h"

#include <QApplication>
#include <QKeyEvent>

namespace sonivane {

namespace {

// X keysyms, which xcb and wayland hand over as the native virtual key.
constexpr quint32 kKeysymDigit0 = 0x30;
constexpr quint32 kKeysymDigit9 = 0x39;
constexpr quint32 kKeysymSpace = 0x20;
// Below this the keysyms are characters; from it up to 0xffff lie dead keys, level
// shifts, navigation, function, keypad and modifier keys.
constexpr quint32 kKeysymFirstNonCharacter = 0xfe00;
// Keysyms that stand for one Unicode character: 0x1000000 + its code point.
constexpr quint32 kKeysymUnicodeFirst = 0x1000100;
constexpr quint32 kKeysymUnicodeLast = 0x110ffff;

// X11 and Wayland report the physical key as the evdev code + 8: the keys 1 to 6 of the
// digit row of a real keyboard are 10 to 15.
constexpr quint32 kScanCodeOfDigit1 = 10;

bool IsCharacterKeysym(quint32 sym) {
    return (sym > kKeysymSpace && sym < kKeysymFirstNonCharacter) ||
           (sym >= kKeysymUnicodeFirst && sym <= kKeysymUnicodeLast);
}

bool IsAsciiLetterKeysym(quint32 sym) {
    return (sym >= 'A' && sym <= 'Z') || (sym >= 'a' && sym <= 'z');
}

// 1 to 6 for a key that sorts into that target, else 0.
//
// A key that types 1 to 6 does, whatever keymap it comes from (a virtual or on-screen
// keyboard brings its own, with keys on any code). On layouts whose digit row types other
// characters unless Shift is held (AZERTY: & é " ' ( -), the digit row's place counts
// too, but only for a key that types such a character there: a navigation, function or
// modifier key, another digit, a blank or a plain letter on those codes is never a
// sorting key. The keypad never counts.
int DigitRowKey(const QKeyEvent* e) {
    if (e->modifiers() & Qt::KeypadModifier)
        return 0;
    const quint32 sym = e->nativeVirtualKey();
    const quint32 scan = e->nativeScanCode();
    if (sym != 0 && scan != 0) {
        if (sym >= kKeysymDigit0 && sym <= kKeysymDigit9)
            return sym >= kKeysymDigit0 + 1 && sym <= kKeysymDigit0 + 6 ? int(sym - kKeysymDigit0)
                                                                        : 0;
        if (!IsCharacterKeysym(sym) || IsAsciiLetterKeysym(sym))
            return 0;
        return scan >= kScanCodeOfDigit1 && scan < kScanCodeOfDigit1 + 6
                   ? int(scan - kScanCodeOfDigit1) + 1
                   : 0;
    }
    // No native key (the offscreen platform): the key itself.
    return e->key() >= Qt::Key_1 && e->key() <= Qt::Key_6 ? e->key() - Qt::Key_0 : 0;
}

// Names one physical key, the same for its press and its release even when a modifier
// changes what it types in between.
int KeyIdentity(const QKeyEvent* e) {
    if (const quint32 scan = e->nativeScanCode(); scan != 0)
        return int(scan & 0xffffff) | 0x40000000;
    return e->key();
}

bool IsDigitKey(int key) {
    return key >= Qt::Key_0 && key <= Qt::Key_9;
}

// Goes from the highlighted entry to the folder above it and highlights, among the new
// folder's subfolders, the one just left.
void GoUp(FolderList& list) {
    const int highlighted = list.ListIndex();
    const QString left = list.List(highlighted);
    const QString above = list.List(highlighted - 1);
    // At the root nothing lies above.
    if (above.isEmpty() || !list.setPath(above))
        return;
    for (int i = 0; i < list.ListCount(); ++i) {
        if (list.List(i) == left) {
            list.setListIndex(i);
            return;
        }
    }
}

// Arrow-key walk of a folder list in the manner of a file manager's tree. The five keys
// it knows never reach the list's own handling (keyCode becomes 0).
void DirListKeys(FolderList& list, int& keyCode, Qt::KeyboardModifiers shift) {
    if (shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))
        return;
    const bool keypad = shift & Qt::KeypadModifier;
    const int highlighted = list.ListIndex();
    const auto open = [&] {
        if (highlighted >= 0)
            list.setPath(list.List(highlighted));
    };
    if (keyCode == Qt::Key_Return || keyCode == Qt::Key_Enter ||
        (keyCode == Qt::Key_Plus && keypad)) {
        open();
    } else if (keyCode == Qt::Key_Left) {
        if (highlighted < 0)
            GoUp(list);
        else
            list.setListIndex(-1);
    } else if (keyCode == Qt::Key_Right) {
        if (highlighted == -1)
            list.setListIndex(0); // fails, harmlessly, without subfolders
        else
            open();
    } else if (keyCode == Qt::Key_Minus && keypad) {
        if (highlighted < 0)
            GoUp(list);
    } else {
        return;
    }
    keyCode = 0;
}

} // namespace

// Every key event of the application passes here (the window filters qApp). Only keys
// meant for a control of this window count, never while a dialog is up, and never the
// mixer notifications posted to picNotify. The filter sees one event once per widget it
// passes on its way up to the window; only the first sighting counts.
bool frmMain::KeyPreview(QObject* receiver, QKeyEvent* event) {
    if (receiver == picNotify)
        return false;
    const bool press = event->type() == QEvent::KeyPress;
    const int identity = KeyIdentity(event);
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget || widget->window() != this || QApplication::activeModalWidget()) {
        // A key pressed elsewhere (in a dialog, say) must not act when released here.
        if (press && !event->isAutoRepeat())
            keyPresses_.Forget(identity);
        return false;
    }
    // On its way up the same event meets the parents of the widget that saw it last.
    if (!keyPresses_.FirstSighting(event, widget))
        return false;

    // The digit keys never reach the focused control: the file list's type-ahead would
    // jump to a file named after the digit, play it, and the release would move it.
    if (press) {
        // What a key does is settled when it goes down, with the modifiers held then: a
        // fast hand lets go of Shift or Ctrl before the key itself. A repeat keeps it.
        const KeyPresses::Down* down = keyPresses_.Find(identity);
        if (event->isAutoRepeat() && down)
            return down->digitRow || HandleKeyPress(event);
        const int digit = DigitRowKey(event);
        if (!event->isAutoRepeat())
            keyPresses_.Remember({identity, digit != 0 ? Qt::Key_0 + digit : event->key(),
                                  digit != 0, event->modifiers()});
        return digit != 0 || HandleKeyPress(event);
    }

    // A held key repeats as release and press pairs: only the last release acts, and only
    // when its press came to this window.
    const KeyPresses::Down* down = keyPresses_.Find(identity);
    if (!down)
        return DigitRowKey(event) != 0;
    if (event->isAutoRepeat())
        return down->digitRow;
    const KeyPresses::Down key = *down;
    keyPresses_.Forget(identity);
    if (key.digitRow || !IsDigitKey(key.keyCode))
        Form_KeyUp(key.keyCode, key.shift);
    return key.digitRow;
}

// The press of a key that is not a sorting key; true swallows it. An action that acts on
// the press is carried out. A key bound to an action that acts on its release and that
// types a character never reaches the focused control: the file list's type-ahead would
// jump to a file and play it. The digits act only from the digit row (KeyPreview).
bool frmMain::HandleKeyPress(const QKeyEvent* event) {
    if (IsDigitKey(event->key()))
        return false;
    const std::optional<Action> action = Keys.Find(event->key(), event->modifiers());
    if (!action)
        return false;
    if (ActsOnPress(*action))
        return Actions.Run(*action);
    return !event->text().isEmpty() && event->text().at(0).isPrint();
}

// keyCode is a Qt key; Key_1 to Key_6 stand for the digit row of the main keyboard.
// shift: the modifiers held when the key went down.
void frmMain::Form_KeyUp(int keyCode, Qt::KeyboardModifiers shift) {
    if (const std::optional<Action> action = Keys.Find(keyCode, shift);
        action && !ActsOnPress(*action))
        Actions.Run(*action);
}

// keyAscii 1 (Ctrl+A) selects every file and plays them, while the file list has the focus;
// keyAscii becomes 0 then.
void frmMain::Form_KeyPress(int& keyAscii) {
    if (keyAscii != 1 || !File1->hasFocus())
        return;
    SuppressClick = true;
    File1->selectAll();
    SuppressClick = false;
    keyAscii = 0;
    File1_Click();
}

void frmMain::Dir1_KeyDown(int& keyCode, Qt::KeyboardModifiers shift) {
    DirListKeys(*Dir1, keyCode, shift);
}

// Re-reads the panes and selects again the files that were selected, by name and in list
// order: a name that is gone ends the re-selection there.
void frmMain::RefreshKeepingSelection() {
    QStringList names;
    names.reserve(GetFile1SelCount());
    for (int i = 0; i < File1->ListCount(); ++i)
        if (File1->Selected(i))
            names.append(File1->List(i));
    Drive1->Refresh();
    Dir1->Refresh();
    File1->Refresh();
    qsizetype j = 0;
    for (int i = 0; i < File1->ListCount() && j < names.size(); ++i) {
        if (File1->List(i) == names[j]) {
            File1->setSelected(i, true);
            ++j;
        }
    }
}

} // namespace sonivane
