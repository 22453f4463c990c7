#include "file_ops/TargetFolders.h"
#include "main_window/DriveList.h"
#include "main_window/FileList.h"
#include "main_window/FolderList.h"
#include "platform/files/NativePath.h"
#include "platform/files/PosixFileOps.h"
#include "support/TestFiles.h"
#include "support/WindowHarness.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

using namespace sonivane;
using namespace sonivane::test;

namespace {

bool Exists(const QString& path) {
    struct stat st {};
    return ::lstat(toNative(path).constData(), &st) == 0;
}

// Gives a control the focus, as a click or Tab would.
void Focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), w);
}

// A real keymap, compiled by libxkbcommon from the system's layouts (or from a keymap
// text, as a virtual keyboard hands one to the compositor): the key events a session
// of X11 or Wayland would deliver for it.
class Keymap {
public:
    explicit Keymap(const char* layout) {
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        keymap_.reset(
            xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }
    static Keymap FromText(const char* text) {
        Keymap k;
        k.keymap_.reset(xkb_keymap_new_from_string(
            k.context_.get(), text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        return k;
    }
    bool ok() const { return keymap_ != nullptr; }

    // The event for the key with the X keycode `code` (evdev + 8), with `held` down and
    // Num Lock on.
    std::unique_ptr<QKeyEvent> Event(QEvent::Type type, quint32 code,
                                     Qt::KeyboardModifiers held) const {
        const std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(
            xkb_state_new(keymap_.get()), xkb_state_unref);
        xkb_mod_mask_t depressed = 0;
        if (held & Qt::ShiftModifier)
            depressed |= Mask(XKB_MOD_NAME_SHIFT);
        if (held & Qt::ControlModifier)
            depressed |= Mask(XKB_MOD_NAME_CTRL);
        xkb_state_update_mask(state.get(), depressed, 0, Mask(XKB_MOD_NAME_NUM), 0, 0, 0);
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), code);
        char utf8[16] = {};
        xkb_state_key_get_utf8(state.get(), code, utf8, sizeof utf8);
        const QString text = QString::fromUtf8(utf8);
        Qt::KeyboardModifiers modifiers = held;
        int key = Qt::Key_unknown;
        if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) {
            key = Qt::Key_0 + int(sym - XKB_KEY_KP_0);
            modifiers |= Qt::KeypadModifier;
        } else if (sym == XKB_KEY_Down) {
            key = Qt::Key_Down;
        } else if (sym == XKB_KEY_F5) {
            key = Qt::Key_F5;
        } else if (sym == XKB_KEY_Shift_L) {
            key = Qt::Key_Shift;
        } else if (sym == XKB_KEY_Control_L) {
            key = Qt::Key_Control;
        } else if (sym == XKB_KEY_Delete) {
            key = Qt::Key_Delete;
        } else if (const char32_t c = xkb_keysym_to_utf32(sym); c > 0x20) {
            key = int(QChar::toUpper(c));
        }
        return std::make_unique<QKeyEvent>(type, key, modifiers, code, sym, 0, text);
    }

private:
    Keymap() = default;
    xkb_mod_mask_t Mask(const char* name) const {
        return xkb_mod_mask_t(1) << xkb_keymap_mod_get_index(keymap_.get(), name);
    }
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context_{
        xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap_{nullptr, xkb_keymap_unref};
};

// X keycodes are evdev codes + 8.
constexpr quint32 X(int evdev) {
    return quint32(evdev) + 8;
}

// A virtual keyboard's keymap, made as such tools make theirs: each key it needs on the
// next free code from 9 up, whatever a real keyboard has there.
constexpr const char* kVirtualKeymap = R"(xkb_keymap {
xkb_keycodes "virtual" { minimum = 8; maximum = 17;
  <K1> = 9; <K2> = 10; <K3> = 11; <K4> = 12; <K5> = 13; <K6> = 14; <K7> = 15; <K8> = 16; };
xkb_types "virtual" { include "complete" };
xkb_compatibility "virtual" { include "complete" };
xkb_symbols "virtual" {
  key <K1> {[ 1 ]}; key <K2> {[ Down ]}; key <K3> {[ a ]}; key <K4> {[ Shift_L ]};
  key <K5> {[ 4 ]}; key <K6> {[ F5 ]}; key <K7> {[ space ]}; key <K8> {[ 3 ]};
  modifier_map Shift { <K4> };
};
};)";

void AutoRepeat(QWidget* w, QEvent::Type type, Qt::Key key) {
    QKeyEvent e(type, key, Qt::NoModifier, QString(QChar(u'0' + (key - Qt::Key_0))), true);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(Keyboard, ShiftDigitCopiesAndDigitMovesWithTheFolderListFocused) {
    ToneFolder music;
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.Targets->SetPath(3, target.path());

    h.clickFile(0);
    Focus(w.Dir1);
    QTest::keyClick(w.Dir1, Qt::Key_3, Qt::ShiftModifier);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));

    h.clickFile(1);
    Focus(w.Dir1);
    QTest::keyClick(w.Dir1, Qt::Key_3);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/b.wav")));
    EXPECT_FALSE(Exists(music.file(QStringLiteral("b.wav"))));
    EXPECT_EQ(Names(*w.File1), (QStringList{QStringLiteral("a.wav"), QStringLiteral("c.wav")}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("c.wav - Sonivane"));
    EXPECT_EQ(w.Dir1->Path(), music.path());
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

TEST(Keyboard, ADigitNeverReachesTheFileListTypeAhead) {
    ToneFolder music(2.0, {QStringLiteral("1 first.wav"), QStringLiteral("2 second.wav")});
    WindowHarness h(music.path());
    frmMain& w = h.w();
    h.clickFile(0);
    ASSERT_EQ(QApplication::focusWidget(), w.File1);

    QTest::keyPress(w.File1, Qt::Key_2);
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{0});
    EXPECT_EQ(w.File1->ListIndex(), 0);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("1 first.wav - Sonivane"));
    // The release acts: slot 2 is empty, which the operation reports.
    QTest::keyRelease(w.File1, Qt::Key_2);
    EXPECT_EQ(h.dialogs->warnings.size(), 1);
    EXPECT_EQ(SelectedRows(*w.File1), QList<int>{0});
    EXPECT_TRUE(Exists(music.file(QStringLiteral("2 second.wav"))));
}

TEST(Keyboard, AHeldKeyMovesOneFileAndAStrayReleaseNone) {
    ToneFolder music;
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.Targets->SetPath(3, target.path());
    h.clickFile(0);

    // A release whose press never came to the window does nothing, nor does one whose press
    // went to another window (typing "take3" in a box, then releasing 3 after it closed).
    QTest::keyRelease(w.File1, Qt::Key_3);
    QLineEdit box;
    box.show();
    QTest::keyPress(&box, Qt::Key_3);
    QTest::keyRelease(w.File1, Qt::Key_3);
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));

    // Held: press, then release and press pairs that repeat, then the release.
    Focus(w.File1);
    QTest::keyPress(w.File1, Qt::Key_3);
    for (int i = 0; i < 5; ++i) {
        AutoRepeat(w.File1, QEvent::KeyRelease, Qt::Key_3);
        AutoRepeat(w.File1, QEvent::KeyPress, Qt::Key_3);
    }
    QTest::keyRelease(w.File1, Qt::Key_3);
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/a.wav")));
    EXPECT_EQ(Names(*w.File1), (QStringList{QStringLiteral("b.wav"), QStringLiteral("c.wav")}));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
}

TEST(Keyboard, F5RefreshesKeepingTheSelectionInListOrder) {
    struct Case {
        const char* gone;
        bool fromDriveList;
        QList<int> selected;
    } cases[] = {
        {"b.wav", true, {0, 1}}, // a.wav and c.wav selected again
        {"a.wav", false, {}},    // a missing name ends the re-selection
    };
    for (const Case& c : cases) {
        ToneFolder music;
        WindowHarness h(music.path());
        frmMain& w = h.w();
        h.clickFile(0);
        h.clickFile(2, Qt::ControlModifier);
        ASSERT_EQ(SelectedRows(*w.File1), (QList<int>{0, 2}));
        ASSERT_EQ(::unlink(toNative(music.file(QString::fromLatin1(c.gone))).constData()), 0);
        QWidget* focus = c.fromDriveList ? static_cast<QWidget*>(w.Drive1) : w.File1;
        Focus(focus);
        QTest::keyClick(focus, Qt::Key_F5);
        EXPECT_EQ(w.File1->ListCount(), 2);
        EXPECT_EQ(SelectedRows(*w.File1), c.selected) << c.gone;
    }
}

TEST(Keyboard, CtrlASelectsEveryFileAndPlaysTheFirstOnce) {
    ToneFolder music(2.0);
    WindowHarness h(music.path());
    frmMain& w = h.w();
    QStringList captions;
    QObject::connect(&w, &QWidget::windowTitleChanged,
                     [&](const QString& t) { captions.append(t); });
    Focus(w.File1);
    QTest::keyClick(w.File1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(*w.File1), (QList<int>{0, 1, 2}));
    EXPECT_EQ(captions, QStringList{QStringLiteral("a.wav - Sonivane")});
    EXPECT_EQ(w.State(), PlaybackState::Playing);
    EXPECT_EQ(w.player().Current(), 0);
}

TEST(Keyboard, FolderListWalk) {
    QTemporaryDir root;
    const QByteArray base = toNative(root.path());
    for (const char* sub : {"/Music/Rock/Deep", "/Music/Jazz"})
        ASSERT_TRUE(MakeFolders(base + sub).ok());
    const QString music = root.path() + QStringLiteral("/Music");
    const QString rock = music + QStringLiteral("/Rock");
    const QString deep = rock + QStringLiteral("/Deep");

    WindowHarness h(rock);
    FolderList* dir = h.w().Dir1;
    int activated = 0;
    QObject::connect(dir, &QAbstractItemView::activated, [&] { ++activated; });
    Focus(dir);
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(dir, k, m);
    };
    const auto highlighted = [&] { return dir->List(dir->ListIndex()); };

    key(Qt::Key_Return); // the current folder is highlighted: nothing
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Left);
    EXPECT_EQ(dir->Path(), music);
    EXPECT_EQ(highlighted(), rock);
    EXPECT_EQ(h.w().File1->Path(), music);
    key(Qt::Key_Right);
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Right); // highlights the first subfolder
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(highlighted(), deep);
    key(Qt::Key_Left); // back to the current folder
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Right);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    key(Qt::Key_Right); // no subfolder: nothing
    EXPECT_EQ(dir->ListIndex(), -1);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), rock);
    EXPECT_EQ(highlighted(), deep);
    key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    key(Qt::Key_Left, Qt::ShiftModifier); // a modifier held: not ours
    key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), deep);
    EXPECT_EQ(activated, 0);

    ASSERT_TRUE(dir->setPath(QStringLiteral("/")));
    key(Qt::Key_Left);
    key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(dir->Path(), QStringLiteral("/"));
}

// Which key sorts into which target, on real keymaps and on a virtual keyboard's: a key
// that types 1 to 6 sorts into that target; on layouts whose digit row needs Shift for the
// digits its keys still sort by their place; navigation, function, modifier, keypad and
// letter keys never do, whatever code they arrive on.
TEST(Keyboard, TheSortingKeysAreFoundByWhatTheyTypeOnEveryKeymap) {
    const Keymap us("us"), fr("fr"), de("de");
    const Keymap virtualKeyboard = Keymap::FromText(kVirtualKeymap);
    ASSERT_TRUE(us.ok() && fr.ok() && de.ok() && virtualKeyboard.ok());
    enum Does { None, Move, Copy };
    const struct {
        const char* what;
        const Keymap& keymap;
        quint32 code;
        Qt::KeyboardModifiers held;
        int slot;
        Does does;
    } cases[] = {
        {"us 3", us, X(KEY_3), Qt::NoModifier, 3, Move},
        {"us Shift+3 (#)", us, X(KEY_3), Qt::ShiftModifier, 3, Copy},
        {"us Shift+6 (^)", us, X(KEY_6), Qt::ShiftModifier, 6, Copy},
        {"us 7", us, X(KEY_7), Qt::NoModifier, 0, None},
        {"us keypad 3", us, X(KEY_KP3), Qt::NoModifier, 0, None},
        {"fr \" (the 3 key)", fr, X(KEY_3), Qt::NoModifier, 3, Move},
        {"fr Shift+3", fr, X(KEY_3), Qt::ShiftModifier, 3, Copy},
        {"fr \u00e9 (the 2 key)", fr, X(KEY_2), Qt::NoModifier, 2, Move},
        {"fr - (the 6 key)", fr, X(KEY_6), Qt::NoModifier, 6, Move},
        {"fr keypad 1", fr, X(KEY_KP1), Qt::NoModifier, 0, None},
        {"de 1", de, X(KEY_1), Qt::NoModifier, 1, Move},
        {"de Shift+2 (\")", de, X(KEY_2), Qt::ShiftModifier, 2, Copy},
        {"de Shift+5 (%)", de, X(KEY_5), Qt::ShiftModifier, 5, Copy},
        {"virtual 1 on code 9", virtualKeyboard, 9, Qt::NoModifier, 1, Move},
        {"virtual Down on code 10", virtualKeyboard, 10, Qt::NoModifier, 0, None},
        {"virtual a on code 11", virtualKeyboard, 11, Qt::NoModifier, 0, None},
        {"virtual Shift on code 12", virtualKeyboard, 12, Qt::NoModifier, 0, None},
        {"virtual 4 on code 13", virtualKeyboard, 13, Qt::NoModifier, 4, Move},
        {"virtual F5 on code 14", virtualKeyboard, 14, Qt::NoModifier, 0, None},
        {"virtual blank on code 15", virtualKeyboard, 15, Qt::NoModifier, 0, None},
        {"virtual Shift+3 on code 16", virtualKeyboard, 16, Qt::ShiftModifier, 3, Copy},
    };
    QStringList names;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        names.append(QStringLiteral("k%1.wav").arg(i, 2, 10, QLatin1Char('0')));
    ToneFolder music(0.5, names);
    QTemporaryDir targets;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    for (int slot = 1; slot <= 6; ++slot) {
        w.Targets->SetPath(slot, targets.path() + QStringLiteral("/t%1").arg(slot));
        ASSERT_TRUE(MakeFolders(toNative(w.Targets->Path(slot))).ok());
    }

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& row = cases[i];
        SCOPED_TRACE(row.what);
        const int index = int(Names(*w.File1).indexOf(names[int(i)]));
        ASSERT_GE(index, 0);
        h.clickFile(index);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            const std::unique_ptr<QKeyEvent> e = row.keymap.Event(type, row.code, row.held);
            QApplication::sendEvent(w.File1, e.get());
        }
        for (int slot = 1; slot <= 6; ++slot)
            EXPECT_EQ(Exists(w.Targets->Path(slot) + u'/' + names[int(i)]), slot == row.slot)
                << "target " << slot;
        EXPECT_EQ(Exists(music.file(names[int(i)])), row.does != Move);
    }
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// Fast hands roll chords, letting go of the modifier before the key or pressing it while
// the key is down: what the key does is what was held when it went down.
TEST(Keyboard, RolledChordsDoWhatWasHeldWhenTheKeyWentDown) {
    const Keymap us("us");
    ASSERT_TRUE(us.ok());
    ToneFolder music(0.5, {QStringLiteral("a.wav"), QStringLiteral("b.wav"),
                           QStringLiteral("c.wav"), QStringLiteral("d.wav")});
    QTemporaryDir target;
    WindowHarness h(music.path());
    frmMain& w = h.w();
    w.Targets->SetPath(2, target.path());
    const auto send = [&](QEvent::Type type, int evdev, Qt::KeyboardModifiers held) {
        const std::unique_ptr<QKeyEvent> e = us.Event(type, X(evdev), held);
        QApplication::sendEvent(QApplication::focusWidget(), e.get());
    };
    const auto down = [&](int evdev, Qt::KeyboardModifiers held = Qt::NoModifier) {
        send(QEvent::KeyPress, evdev, held);
    };
    const auto up = [&](int evdev, Qt::KeyboardModifiers held = Qt::NoModifier) {
        send(QEvent::KeyRelease, evdev, held);
    };
    const QString copied = target.path() + QStringLiteral("/a.wav");

    // Shift down, 2 down, Shift up, 2 up: a copy.
    h.clickFile(0);
    down(KEY_LEFTSHIFT);
    down(KEY_2, Qt::ShiftModifier);
    up(KEY_LEFTSHIFT, Qt::ShiftModifier);
    up(KEY_2);
    EXPECT_TRUE(Exists(copied));
    EXPECT_TRUE(Exists(music.file(QStringLiteral("a.wav"))));

    // 2 down, Shift down, 2 up, Shift up: a move.
    h.clickFile(1);
    down(KEY_2);
    down(KEY_LEFTSHIFT);
    up(KEY_2, Qt::ShiftModifier);
    up(KEY_LEFTSHIFT, Qt::ShiftModifier);
    EXPECT_FALSE(Exists(music.file(QStringLiteral("b.wav"))));
    EXPECT_TRUE(Exists(target.path() + QStringLiteral("/b.wav")));

    // Ctrl down, Z down, Ctrl up, Z up: the move is undone.
    down(KEY_LEFTCTRL);
    down(KEY_Z, Qt::ControlModifier);
    up(KEY_LEFTCTRL, Qt::ControlModifier);
    up(KEY_Z);
    EXPECT_TRUE(Exists(music.file(QStringLiteral("b.wav"))));
    EXPECT_FALSE(Exists(target.path() + QStringLiteral("/b.wav")));

    // Delete follows Shift as it was when Delete went down, not as it is at the release
    // (the live state says the opposite each time). The question is declined.
    const struct {
        bool shiftAtPress;
        const char* asked;
    } deletes[] = {{true, "permanently delete"}, {false, "to the Trash"}};
    for (const auto& row : deletes) {
        SCOPED_TRACE(row.asked);
        h.clickFile(2);
        h.dialogs->confirmations.clear();
        h.dialogs->confirmAnswers = {false};
        h.input->shift = !row.shiftAtPress;
        if (row.shiftAtPress) {
            down(KEY_LEFTSHIFT);
            down(KEY_DELETE, Qt::ShiftModifier);
            up(KEY_LEFTSHIFT, Qt::ShiftModifier);
            up(KEY_DELETE);
        } else {
            down(KEY_DELETE);
            down(KEY_LEFTSHIFT);
            up(KEY_DELETE, Qt::ShiftModifier);
            up(KEY_LEFTSHIFT, Qt::ShiftModifier);
        }
        h.input->shift = false;
        ASSERT_EQ(h.dialogs->confirmations.size(), 1);
        EXPECT_TRUE(h.dialogs->confirmations[0].contains(QLatin1String(row.asked)))
            << h.dialogs->confirmations[0].toStdString();
    }
    EXPECT_TRUE(Exists(music.file(QStringLiteral("c.wav"))));
    EXPECT_TRUE(h.dialogs->warnings.isEmpty()) << h.dialogs->warnings.join(u'\n').toStdString();
}

// The first key after a start, sent to the window as a person types it: Down goes to the
// next file of the saved folder and plays it. The drive list stays, the folder stays,
// and the folder saved for the next start is still that one.
TEST(Keyboard, TheFirstKeyAfterStartActsOnTheFiles) {
    ToneFolder music(2.0);
    QTemporaryDir settings, otherDrive;
    const QByteArray ini = toNative(settings.path() + QStringLiteral("/Sonivane.ini"));
    ASSERT_TRUE(WriteBytes(ini, "[Settings]\nPath=" + toNative(music.path()) + "\n"));
    {
        WindowHarness h({}, true, settings.path(), [&](frmMainServices& s) {
            static_cast<ScriptedVolumes&>(*s.volumes)
                .volumes.push_back({otherDrive.path(), QStringLiteral("card")});
        });
        frmMain& w = h.w();
        const QString drive = w.Drive1->Drive();
        ASSERT_EQ(w.Dir1->Path(), music.path());
        EXPECT_EQ(QApplication::focusWidget(), w.File1);
        // The first file is current, nothing is selected and nothing sounds.
        EXPECT_EQ(w.File1->ListIndex(), 0);
        EXPECT_TRUE(SelectedRows(*w.File1).isEmpty());
        EXPECT_EQ(w.State(), PlaybackState::Idle);
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Sonivane"));

        QTest::keyClick(w.windowHandle(), Qt::Key_Down);
        EXPECT_EQ(w.Drive1->Drive(), drive);
        EXPECT_EQ(w.Dir1->Path(), music.path());
        EXPECT_EQ(w.File1->Path(), music.path());
        EXPECT_EQ(SelectedRows(*w.File1), QList<int>{1});
        EXPECT_EQ(w.windowTitle(), QStringLiteral("b.wav - Sonivane"));
        EXPECT_EQ(w.State(), PlaybackState::Playing);
    }
    EXPECT_TRUE(ReadBytes(ini).contains("\nPath=" + toNative(music.path()) + "\n"))
        << ReadBytes(ini).toStdString();
}
