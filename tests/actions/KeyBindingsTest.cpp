/*
 * Tests KeyBindings: its default keys, lookup of actions by name, and reading a [Keys] section
 * from an ini file on disk. Each test lists key presses with the expected action, or with none,
 * and ExpectActions checks them against a KeyBindings value. ReadFrom writes the given text to a
 * temporary settings file and reads it back as the window does. LogCapture checks that each bad
 * entry gives exactly one warning in sonivane.settings, and that a missing file or section gives
 * none.
 */
#include "actions/KeyBindings.h"
#include "actions/Action.h"
#include "platform/files/NativePath.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace sonivane;
using namespace sonivane::test;

namespace {

// expected is nullopt when the key must be bound to no action; what labels the failure message.
struct KeyCase {
    const char* what;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<Action> expected;
};

// Presence is compared first; the actions are then compared by name, so a failure prints readable
// names.
void ExpectActions(const KeyBindings& keys, const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        const std::optional<Action> found = keys.Find(c.key, c.modifiers);
        EXPECT_EQ(found.has_value(), c.expected.has_value()) << c.what;
        if (found && c.expected) {
            EXPECT_EQ(ActionName(*found), ActionName(*c.expected)) << c.what;
        }
    }
}

// A settings file on disk, read as the window reads it at start.
KeyBindings ReadFrom(const QByteArray& text) {
    // The directory is removed when the function returns, after FromFile has already read the
    // file.
    QTemporaryDir dir;
    const QString ini = dir.path() + QStringLiteral("/Sonivane.ini");
    // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function and this one returns
    // a value.
    EXPECT_TRUE(WriteBytes(toNative(ini), text));
    return KeyBindings::FromFile(ini);
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

} // namespace

// The keys the window has always had, with the modifiers held when the key went down.
TEST(KeyBindings, DefaultsAreTheWindowsKeys) {
    // Ctrl and the keypad flag are ignored for these keys (Ctrl+3 still moves, Ctrl+Delete still
    // deletes), whereas Shift selects another action for digits, Delete, Clear and the arrows, but
    // not for F2 or Ctrl+Z.
    ExpectActions(
        KeyBindings::Defaults(),
        {
            {"1 moves", Qt::Key_1, kNone, Action::MoveTo1},
            {"6 moves", Qt::Key_6, kNone, Action::MoveTo6},
            {"Shift+3 copies", Qt::Key_3, kShift, Action::CopyTo3},
            {"Ctrl+3 moves as 3 does", Qt::Key_3, kCtrl, Action::MoveTo3},
            {"Ctrl+Shift+4 copies", Qt::Key_4, kCtrl | kShift, Action::CopyTo4},
            {"7 does nothing", Qt::Key_7, kNone, std::nullopt},
            {"Delete to the trash", Qt::Key_Delete, kNone, Action::Delete},
            {"keypad Delete", Qt::Key_Delete, Qt::KeypadModifier, Action::Delete},
            {"Ctrl+Delete to the trash", Qt::Key_Delete, kCtrl, Action::Delete},
            {"Shift+Delete for good", Qt::Key_Delete, kShift, Action::DeleteForGood},
            {"Ctrl+Shift+Delete for good", Qt::Key_Delete, kCtrl | kShift, Action::DeleteForGood},
            {"Clear deletes", Qt::Key_Clear, kNone, Action::Delete},
            {"Shift+Clear for good", Qt::Key_Clear, kShift, Action::DeleteForGood},
            {"F2 renames", Qt::Key_F2, kNone, Action::Rename},
            {"Shift+F2 renames", Qt::Key_F2, kShift, Action::Rename},
            {"F5 refreshes", Qt::Key_F5, kNone, Action::Refresh},
            {"Ctrl+A selects all", Qt::Key_A, kCtrl, Action::SelectAll},
            {"A alone is the list's", Qt::Key_A, kNone, std::nullopt},
            {"Ctrl+Z undoes", Qt::Key_Z, kCtrl, Action::Undo},
            {"Ctrl+Shift+Z undoes", Qt::Key_Z, kCtrl | kShift, Action::Undo},
            {"Z alone does nothing", Qt::Key_Z, kNone, std::nullopt},
            {"Ctrl+L loops", Qt::Key_L, kCtrl, Action::Loop},
            {"L alone is the list's", Qt::Key_L, kNone, std::nullopt},
            {"Space has no action", Qt::Key_Space, kNone, std::nullopt},
            {"Left skims back 5 s", Qt::Key_Left, kNone, Action::SkimBack5s},
            {"Right skims on 5 s", Qt::Key_Right, kNone, Action::SkimForward5s},
            {"Shift+Left skims back 1 s", Qt::Key_Left, kShift, Action::SkimBack1s},
            {"Shift+Right skims on 1 s", Qt::Key_Right, kShift, Action::SkimForward1s},
            {"Ctrl+Left skims back a tenth", Qt::Key_Left, kCtrl, Action::SkimBackTenth},
            {"Ctrl+Right skims on a tenth", Qt::Key_Right, kCtrl, Action::SkimForwardTenth},
            {"Backspace replays", Qt::Key_Backspace, kNone, Action::Replay},
            {"Up stays the list's", Qt::Key_Up, kNone, std::nullopt},
            {"Down stays the list's", Qt::Key_Down, kNone, std::nullopt},
        });
    // Play, Pause and Stop exist as actions but have no default key.
    const KeyBindings keys = KeyBindings::Defaults();
    for (const Action a : {Action::Play, Action::Pause, Action::Stop})
        EXPECT_TRUE(keys.KeysOf(a).isEmpty()) << ActionName(a).toStdString();
}

// Every action's name must round-trip through ActionFromName in its own case and in lower case; an
// unknown name and an empty one both give nullopt.
TEST(KeyBindings, EveryActionIsFoundByItsNameInAnyCase) {
    for (const Action a : kAllActions) {
        const QString name = ActionName(a);
        ASSERT_FALSE(name.isEmpty());
        EXPECT_EQ(ActionFromName(name), a);
        EXPECT_EQ(ActionFromName(name.toLower()), a);
    }
    EXPECT_EQ(ActionFromName(QStringLiteral("MoveTo7")), std::nullopt);
    EXPECT_EQ(ActionFromName(QString()), std::nullopt);
}

TEST(KeyBindings, KeysSectionBindsOtherKeys) {
    // The Undo-like Left entry under [Settings] is not read as a binding; the key "rename" with
    // spaces shows that names ignore case and spacing, ';' separates keys, and an empty value
    // unbinds.
    const KeyBindings keys = ReadFrom("[Settings]\nLeft=10\n\n[Keys]\nUndo=Ctrl+Y\n"
                                      "rename = F3; Shift+F6\nRefresh=\nMoveTo1=Del\n"
                                      "Play=Space\nLoop=Ctrl+R\n");
    // An entry replaces only the listed action's keys: Del moves from Delete to MoveTo1 and 1
    // loses MoveTo1, while Shift+1, Shift+Del and Clear keep their other actions.
    ExpectActions(keys,
                  {
                      {"Ctrl+Y undoes", Qt::Key_Y, kCtrl, Action::Undo},
                      {"Ctrl+Z no longer", Qt::Key_Z, kCtrl, std::nullopt},
                      {"F3 renames", Qt::Key_F3, kNone, Action::Rename},
                      {"Shift+F6 renames", Qt::Key_F6, kShift, Action::Rename},
                      {"F2 no longer", Qt::Key_F2, kNone, std::nullopt},
                      {"an empty value frees F5", Qt::Key_F5, kNone, std::nullopt},
                      {"Del now moves to 1", Qt::Key_Delete, kNone, Action::MoveTo1},
                      {"1 no longer moves", Qt::Key_1, kNone, std::nullopt},
                      {"Shift+1 still copies", Qt::Key_1, kShift, Action::CopyTo1},
                      {"Shift+Del still for good", Qt::Key_Delete, kShift, Action::DeleteForGood},
                      {"Clear still deletes", Qt::Key_Clear, kNone, Action::Delete},
                      {"Space plays", Qt::Key_Space, kNone, Action::Play},
                      {"Ctrl+R loops", Qt::Key_R, kCtrl, Action::Loop},
                      {"Ctrl+L no longer", Qt::Key_L, kCtrl, std::nullopt},
                  });
    // KeyText lists the keys in the order written, joined by ", ", and gives an empty string for
    // an action with no key.
    EXPECT_EQ(keys.KeyText(Action::Rename), QStringLiteral("F3, Shift+F6"));
    EXPECT_EQ(keys.KeyText(Action::Refresh), QString());
}

// Each bad entry keeps the action's default keys and is told once; the good entries
// beside it count.
TEST(KeyBindings, BadEntryKeepsTheDefaultAndIsLoggedOnce) {
    // A comma is not a separator, so "Ctrl+X, Ctrl+Y" is one bad key; with one bad key of two, the
    // whole entry is dropped and Ctrl+Y stays unbound.
    const struct {
        const char* what;
        QByteArray line;
    } cases[] = {
        {"unknown key name", "Undo=Ctrl+Nope"},        {"modifier without a key", "Undo=Ctrl+"},
        {"two keys in a row", "Undo=Ctrl+X, Ctrl+Y"},  {"unknown action", "Undoo=Ctrl+Y"},
        {"one bad key of two", "Undo=Ctrl+Y; Wobble"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The good Rename line after the bad one must still take effect.
        const KeyBindings keys = ReadFrom("[Keys]\n" + c.line + "\nRename=F3\n");
        ExpectActions(keys, {{c.what, Qt::Key_Z, kCtrl, Action::Undo},
                             {c.what, Qt::Key_Y, kCtrl, std::nullopt},
                             {c.what, Qt::Key_F3, kNone, Action::Rename}});
        const QList<LogLine> lines = log.Lines(QtWarningMsg, QStringLiteral("sonivane.settings"));
        ASSERT_EQ(lines.size(), 1) << c.what;
        // The warning must name the entry by the text before '=', for example "Undoo" for the
        // unknown action.
        EXPECT_TRUE(lines[0].text.contains(QString::fromUtf8(c.line.left(c.line.indexOf('=')))))
            << lines[0].text.toStdString();
    }
}

// A file that does not exist and a file without [Keys] both give the defaults; Undo under
// [Settings] does not count.
TEST(KeyBindings, MissingFileOrSectionGivesTheDefaults) {
    QTemporaryDir dir;
    LogCapture log;
    for (const KeyBindings& keys : {KeyBindings::FromFile(dir.path() + QStringLiteral("/none.ini")),
                                    ReadFrom("[Settings]\nUndo=Ctrl+Y\n")}) {
        ExpectActions(keys, {{"Ctrl+Z", Qt::Key_Z, kCtrl, Action::Undo},
                             {"Ctrl+Y", Qt::Key_Y, kCtrl, std::nullopt}});
    }
    // Neither case is treated as an error, so no warning is logged for them.
    EXPECT_TRUE(log.Lines(QtWarningMsg, QStringLiteral("sonivane.settings")).isEmpty());
}
