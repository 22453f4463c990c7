// A virtual keyboard and pointer for a headless wlroots compositor, driven by lines on
// stdin; each command is answered with "ok" once the compositor has taken it, or with
// "error ..." on stdout.
//   virtual-input [--layout us|fr|de ...]
//   key CODE | press CODE | release CODE    evdev key codes (linux/input-event-codes.h)
//   move X Y | click X Y                    X, Y in the output's pixels; click: left button
//   button-down | button-up                 the left button alone (a drag)
//
// The keyboard carries a real keymap, compiled by libxkbcommon from the given layout,
// and sends the modifiers its own xkb state derives from the keys, as a physical
// keyboard's driver would. Debian ships no XML for these two protocols, so their
// interfaces are written out here from the protocols' documented requests.
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// ---- virtual-keyboard-unstable-v1 and wlr-virtual-pointer-unstable-v1, client side ----

extern const wl_interface kKeyboardInterface;
extern const wl_interface kPointerInterface;

// The types array lines up with the "on" signature, one entry per argument: the seat object, then
// the new_id whose interface is the virtual keyboard.
const wl_interface* kKeyboardManagerTypes[] = {&wl_seat_interface, &kKeyboardInterface};
const wl_message kKeyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", kKeyboardManagerTypes},
};
// Version 1 with one request and no events, so the event table is null.
const wl_interface kKeyboardManagerInterface = {"zwp_virtual_keyboard_manager_v1", 1, 1,
                                                kKeyboardManagerRequests,          0, nullptr};

// One types array serves every request without object arguments; five entries cover the longest
// such signature used here, motion_absolute's "uuuuu".
const wl_interface* kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The position of each request is its opcode, so this order must match the KeyboardRequest values
// below.
const wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4,
                                         kKeyboardRequests,         0, nullptr};
enum KeyboardRequest : uint32_t { kKeymap = 0, kKey = 1, kModifiers = 2, kKeyboardDestroy = 3 };

// "?on" makes the seat nullable, though this client always passes its bound seat.
const wl_interface* kPointerManagerTypes[] = {&wl_seat_interface, &kPointerInterface};
const wl_message kPointerManagerRequests[] = {
    {"create_virtual_pointer", "?on", kPointerManagerTypes},
    {"destroy", "", kNoTypes},
};
// Two requests, and destroy's opcode 1 is what the destructor sends to this manager.
const wl_interface kPointerManagerInterface = {"zwlr_virtual_pointer_manager_v1", 1, 2,
                                               kPointerManagerRequests,           0, nullptr};

// Opcodes run in table order from motion at 0 to destroy at 8; only the ones in PointerRequest are
// ever sent.
const wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                        kPointerRequests,          0, nullptr};
// Each value is the index of its request in kPointerRequests; a reordered table would send the
// wrong request.
enum PointerRequest : uint32_t {
    kMotionAbsolute = 1,
    kButton = 2,
    kFrame = 4,
    kPointerDestroy = 8
};

constexpr uint32_t kKeymapFormatXkbV1 = 1;
constexpr uint32_t kButtonLeft = 0x110; // BTN_LEFT
// Sent as the extent with every absolute motion, so the compositor reads x as x/1280 of the
// output's width: move 640 512 lands at the middle.
constexpr uint32_t kOutputWidth = 1280, kOutputHeight = 1024;

// Monotonic milliseconds cut to 32 bits, so the stamp wraps after about 49.7 days; only the order
// of events within a run matters.
uint32_t NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// Filled by OnGlobal during the first roundtrip in Open; each proxy stays null if the compositor
// never advertises it.
struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* keyboardManager = nullptr;
    wl_proxy* pointerManager = nullptr;
};

// Binds the first wl_seat advertised, and each manager at version 1 when its global appears.
void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, kKeyboardManagerInterface.name) == 0)
        g->keyboardManager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kKeyboardManagerInterface, 1));
    else if (std::strcmp(interface, kPointerManagerInterface.name) == 0)
        g->pointerManager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kPointerManagerInterface, 1));
}

// Removals are ignored; the bound proxies stay until the destructor.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// One deleter type serves all three xkb handles, and overload resolution picks the matching unref.
struct XkbDeleter {
    void operator()(xkb_context* p) const { xkb_context_unref(p); }
    void operator()(xkb_keymap* p) const { xkb_keymap_unref(p); }
    void operator()(xkb_state* p) const { xkb_state_unref(p); }
};

// Key, Move and Button use keyboard_, pointer_ and state_ unchecked, so Open must have succeeded
// before they are called; each action ends in a roundtrip, so "ok" means the compositor has
// processed it.
class VirtualInput {
public:
    bool Open(const std::string& layout) {
        display_ = wl_display_connect(nullptr);
        if (!display_)
            return Fail("cannot connect to the Wayland display");
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistryListener, &globals_);
        // The roundtrip delivers every registry advert and its binds before the globals are
        // checked.
        if (wl_display_roundtrip(display_) < 0)
            return Fail("the display ended during the first roundtrip");
        if (!globals_.seat || !globals_.keyboardManager || !globals_.pointerManager)
            return Fail("the compositor lacks a seat or the virtual keyboard or pointer manager");

        // If the context fails, keymap_ stays null and the keymap check below reports it.
        context_.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        // The fields are rules, model, layout, variant and options; variant and options are left
        // empty.
        const xkb_rule_names names{"evdev", "pc105", layout.c_str(), "", ""};
        if (context_)
            keymap_.reset(
                xkb_keymap_new_from_names(context_.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!keymap_)
            return Fail("cannot compile the keymap of layout " + layout);
        state_.reset(xkb_state_new(keymap_.get()));
        // xkb_keymap_get_as_string returns malloc'd text, so free releases it.
        std::unique_ptr<char, decltype(&free)> text(
            xkb_keymap_get_as_string(keymap_.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &free);
        if (!state_ || !text)
            return Fail("cannot serialise the keymap");

        // Opcode 0 is create_virtual_keyboard; the nullptr fills the new_id slot, and the call
        // returns the new version 1 proxy.
        keyboard_ = wl_proxy_marshal_flags(globals_.keyboardManager, 0, &kKeyboardInterface, 1, 0,
                                           globals_.seat, nullptr);
        pointer_ = wl_proxy_marshal_flags(globals_.pointerManager, 0, &kPointerInterface, 1, 0,
                                          globals_.seat, nullptr);
        // The keymap goes over as a file descriptor, NUL included.
        const size_t size = std::strlen(text.get()) + 1;
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        if (fd < 0)
            return Fail(std::string("memfd_create: ") + std::strerror(errno));
        // A short write counts as a failure like an error does.
        const bool written = write(fd, text.get(), size) == ssize_t(size);
        // Sends format, descriptor and size; the descriptor is closed on both paths just after,
        // once the request is marshalled.
        if (written)
            wl_proxy_marshal_flags(keyboard_, kKeymap, nullptr, 1, 0, kKeymapFormatXkbV1, fd,
                                   uint32_t(size));
        close(fd);
        if (!written)
            return Fail("cannot write the keymap");
        // The roundtrip makes sure the compositor has the keymap before main prints "ready".
        return Sync();
    }

    // Children go before their managers and the registry before the display; the final roundtrip
    // lets the destroy requests reach the compositor before disconnecting.
    ~VirtualInput() {
        if (keyboard_)
            wl_proxy_marshal_flags(keyboard_, kKeyboardDestroy, nullptr, 1,
                                   WL_MARSHAL_FLAG_DESTROY);
        if (pointer_)
            wl_proxy_marshal_flags(pointer_, kPointerDestroy, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
        if (globals_.pointerManager)
            wl_proxy_marshal_flags(globals_.pointerManager, 1, nullptr, 1, WL_MARSHAL_FLAG_DESTROY);
        // The keyboard manager's table has no destroy request, so only the client proxy is freed.
        if (globals_.keyboardManager)
            wl_proxy_destroy(globals_.keyboardManager);
        if (globals_.seat)
            wl_seat_destroy(globals_.seat);
        if (registry_)
            wl_registry_destroy(registry_);
        if (display_) {
            wl_display_roundtrip(display_);
            wl_display_disconnect(display_);
        }
    }

    // Sends the evdev code, then advances the local xkb state, whose keycodes are evdev plus 8
    // (KEY_LEFTSHIFT 42 becomes 50), then sends the modifiers that state now derives. Modifiers
    // follow every key, even one that changes none.
    bool Key(uint32_t code, bool pressed) {
        wl_proxy_marshal_flags(keyboard_, kKey, nullptr, 1, 0, NowMs(), code, uint32_t(pressed));
        xkb_state_update_key(state_.get(), code + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
        const auto mods = [&](xkb_state_component c) {
            return xkb_state_serialize_mods(state_.get(), c);
        };
        wl_proxy_marshal_flags(
            keyboard_, kModifiers, nullptr, 1, 0, mods(XKB_STATE_MODS_DEPRESSED),
            mods(XKB_STATE_MODS_LATCHED), mods(XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state_.get(), XKB_STATE_LAYOUT_EFFECTIVE));
        return Sync();
    }

    // The frame closes the motion as one logical pointer event for the compositor.
    bool Move(uint32_t x, uint32_t y) {
        wl_proxy_marshal_flags(pointer_, kMotionAbsolute, nullptr, 1, 0, NowMs(), x, y,
                               kOutputWidth, kOutputHeight);
        wl_proxy_marshal_flags(pointer_, kFrame, nullptr, 1, 0);
        return Sync();
    }

    bool Button(bool pressed) {
        wl_proxy_marshal_flags(pointer_, kButton, nullptr, 1, 0, NowMs(), kButtonLeft,
                               uint32_t(pressed));
        wl_proxy_marshal_flags(pointer_, kFrame, nullptr, 1, 0);
        return Sync();
    }

    const std::string& error() const { return error_; }

private:
    // Blocks until the compositor has handled every earlier request; a dead connection records the
    // reason and yields false.
    bool Sync() { return wl_display_roundtrip(display_) >= 0 || Fail("the display ended"); }
    // Returns false so that callers can write return Fail(...).
    bool Fail(const std::string& why) {
        error_ = why;
        return false;
    }

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    Globals globals_;
    wl_proxy* keyboard_ = nullptr;
    wl_proxy* pointer_ = nullptr;
    // Members are destroyed in reverse order, so the state is released before its keymap and the
    // keymap before its context.
    std::unique_ptr<xkb_context, XkbDeleter> context_;
    std::unique_ptr<xkb_keymap, XkbDeleter> keymap_;
    std::unique_ptr<xkb_state, XkbDeleter> state_;
    // A non-empty error marks the connection as failed; main then stops reading commands.
    std::string error_;
};

} // namespace

int main(int argc, char** argv) {
    std::string layout = "us";
    for (int i = 1; i < argc; ++i) {
        // Only --layout with a value is accepted; when it is repeated, the last one wins.
        if (std::strcmp(argv[i], "--layout") == 0 && i + 1 < argc) {
            layout = argv[++i];
        } else {
            std::fprintf(stderr, "usage: virtual-input [--layout LAYOUT]\n");
            return 2;
        }
    }
    VirtualInput input;
    if (!input.Open(layout)) {
        std::printf("error %s\n", input.error().c_str());
        return 1;
    }
    // The driver waits for this line before sending commands.
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        uint32_t a = 0, b = 0;
        in >> command >> a;
        // Tells the commands that need two numbers from those that need one. "key 30 5" falls
        // through to unknown command, because key demands exactly one number.
        const bool two = bool(in >> b);
        bool ok = false;
        // key is a press and then a release, each with its own roundtrip; && stops at the first
        // failure.
        if (command == "key" && !two)
            ok = input.Key(a, true) && input.Key(a, false);
        else if (command == "press")
            ok = input.Key(a, true);
        else if (command == "release")
            ok = input.Key(a, false);
        else if (command == "move" && two)
            ok = input.Move(a, b);
        else if (command == "button-down")
            ok = input.Button(true);
        else if (command == "button-up")
            ok = input.Button(false);
        else if (command == "click" && two)
            ok = input.Move(a, b) && input.Button(true) && input.Button(false);
        else
            std::printf("error unknown command: %s\n", line.c_str());
        // An unknown command leaves ok false and error_ empty, so only its message is printed and
        // reading goes on.
        if (ok)
            std::printf("ok\n");
        else if (!input.error().empty())
            std::printf("error %s\n", input.error().c_str());
        // Each reply is flushed at once, so a driver reading through a pipe sees it before sending
        // the next line.
        std::fflush(stdout);
        if (!input.error().empty())
            return 1;
    }
    // End of input returns 0, and the destructor tears the devices and the connection down.
    return 0;
}
