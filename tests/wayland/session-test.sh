#!/usr/bin/env bash
# The built program in a real Wayland session (the headless sway of sway-start.sh), driven
# by a virtual keyboard and pointer: click a file and hear it, Down, 1 moves, Shift+2
# copies, Delete with its question answered, Ctrl+Z, Close; the window's saved place
# survives, as a Wayland client can neither read nor set it.
#   session-test.sh KEYBOARD BINARY VIRTUAL_INPUT PULSE_RIG SWAY_RIG
# KEYBOARD: us or fr, our virtual keyboard with that layout's keymap, pressing the keys a
# person presses on it; or wtype, which types each symbol on key codes of its own keymap.
set -euo pipefail
keyboard=$1 binary=$2 vinput=$3 pulse_rig=$4 sway_rig=$5

session=$(readlink -f "$sway_rig/session" || true)
export WAYLAND_DISPLAY=$session/runtime/wayland-1 SWAYSOCK=$session/sway.sock
# Only where sway could not start at all (rig.sway_start skipped).
[ -S "$WAYLAND_DISPLAY" ] || { echo "SKIP: no sway session in $sway_rig"; exit 77; }
work=$(mktemp -d /tmp/sonivane-wayland.XXXXXX)
app_pid="" vin_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$vin_pid" ] && kill "$vin_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($keyboard): $*"
  # The screen as it was, kept beside the build for a look.
  grim "$sway_rig/failed-$keyboard.png" 2>/dev/null && echo "screen: $sway_rig/failed-$keyboard.png"
  echo "--- windows (pid x y width height title); ours is $app_pid"
  swaymsg -t get_tree 2>/dev/null | jq -r '.. | objects | select(.pid? != null)
    | "\(.pid) \(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height) \(.name)"' || true
  echo "--- program output"; cat "$work/app.log" 2>/dev/null || true
  exit 1
}
# wait_for DESCRIPTION COMMAND...: polls for up to 30 s (WAIT_SECONDS), generous for a
# machine under load.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1 $((${WAIT_SECONDS:-30} * 10))); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}

# Evdev key codes, as a keyboard's driver sends them.
code() { awk -v n="$1" '$1 == "#define" && $2 == n { print $3 }' /usr/include/linux/input-event-codes.h; }

# ---- the input devices: ours are made before the program starts, so that its seat has
# a keyboard and a pointer from the first moment ----
coproc VIN { exec "$vinput" --layout "$([ "$keyboard" = wtype ] && echo us || echo "$keyboard")"; }
vin_pid=$VIN_PID
read -r -t 15 -u "${VIN[0]}" reply || reply="no answer"
[ "$reply" = ready ] || fail "virtual input: $reply"
input() {
  echo "$*" >&"${VIN[1]}"
  read -r -t 15 -u "${VIN[0]}" reply || reply="no answer"
  [ "$reply" = ok ] || fail "virtual input '$*': $reply"
}
tap() { input key "$(code "$1")"; }
chord() { input press "$(code "$1")"; tap "$2"; input release "$(code "$1")"; }
# The keys of the steps below on each keyboard. On AZERTY the digit row types & é " ...
# and the digits with Shift, and Z sits where QWERTY has W. wtype puts the symbols of one
# call on key codes 9, 10, ... in turn: so Down arrives on the code that the US keymap
# gives the digit 1.
press_down() { if [ "$keyboard" = wtype ]; then wtype -k Shift_L -k Down; else tap KEY_DOWN; fi; }
press_digit1() { if [ "$keyboard" = wtype ]; then wtype 1; else tap KEY_1; fi; }
press_shift_digit2() {
  if [ "$keyboard" = wtype ]; then wtype -M shift 2 -m shift; else chord KEY_LEFTSHIFT KEY_2; fi
}
press_delete() { if [ "$keyboard" = wtype ]; then wtype -k Delete; else tap KEY_DELETE; fi; }
press_return() { if [ "$keyboard" = wtype ]; then wtype -k Return; else tap KEY_ENTER; fi; }
press_ctrl_z() {
  case "$keyboard" in
  wtype) wtype -M ctrl z -m ctrl ;;
  fr) chord KEY_LEFTCTRL KEY_W ;;
  *) chord KEY_LEFTCTRL KEY_Z ;;
  esac
}

# ---- files and settings ----
music=$work/music t1=$work/target1 t2=$work/target2
mkdir -p "$music" "$t1" "$t2" "$work/home" "$work/config/sonivane"
for f in a b c d; do
  sox -n -r 44100 -c 2 -b 16 "$music/$f.wav" synth 6 sine 440 vol 0.5
done
# A place saved by an earlier run (under X11): a Wayland session must keep it.
cat >"$work/config/sonivane/Sonivane.ini" <<INI
[Settings]
Path=$music
Left=123
Top=77
CopyMoveToPath1=$t1
CopyMoveToPath2=$t2
INI

# The program as the desktop starts it, with the rig's sound server. Qt's Wayland plugin
# leaves protocol objects behind at exit (tests/lsan.supp): their stacks must be whole.
here=$(cd "$(dirname "$0")" && pwd)
env ASAN_OPTIONS="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0" \
  LSAN_OPTIONS="suppressions=$here/../lsan.supp:print_suppressions=0" \
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_RUNTIME_DIR="$pulse_rig/runtime" PULSE_SERVER="unix:$pulse_rig/native" \
  QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland \
  "$binary" >"$work/app.log" 2>&1 &
app_pid=$!

# The program's toplevel windows as "x y width height title", the main window first.
windows() {
  swaymsg -t get_tree | jq -r --argjson pid "$app_pid" \
    '[.. | objects | select(.pid? == $pid and .type? != null and (.type == "con" or .type == "floating_con"))]
     | .[] | "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height) \(.name)"'
}
# The main window is the one of the layout's size, 7320 x 8130 twips.
main_window() { windows 2>/dev/null | awk '$3 == 488 && $4 == 542' | head -1; }
title_is() { [ "$(main_window | cut -d' ' -f5-)" = "$1" ]; }
has_main_window() { [ -n "$(main_window)" ]; }
# The sanitized program's start-up is slow on a loaded machine.
WAIT_SECONDS=60 wait_for "the main window did not map" has_main_window
read -r wx wy _ <<<"$(main_window)"
echo "window at $wx,$wy"
# Drawn: its pixels are not all of one colour.
sleep 0.5
grim -g "$wx,$wy 488x542" "$work/start.png"
spread=$(convert "$work/start.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the window looks blank (spread $spread)"

# Pixels inside the window, from the layout in twips at 15 twips per pixel.
click_in_window() { input click $((wx + $1)) $((wy + $2)); }
first_file_row() { click_in_window 40 240; }
close_button() { click_in_window 242 521; }

exists() { [ -e "$1" ]; }
gone() { [ ! -e "$1" ]; }

# ---- click a file: it plays at once, heard at the sound server ----
timeout 4 parec -s "unix:$pulse_rig/native" -d nullsink.monitor --raw --format=s16le --rate=44100 \
  --channels=2 >"$work/heard.raw" 2>/dev/null &
rec_pid=$!
sleep 0.3
first_file_row
wait_for "a click did not play a.wav" title_is "a.wav - Sonivane"
wait "$rec_pid" || true
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 |
  awk '/Maximum amplitude/ { print $3 }')
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.2) }' || fail "no sound at the server (peak ${peak:-none})"
echo "heard a.wav, peak $peak"

press_down
wait_for "Down did not play b.wav" title_is "b.wav - Sonivane"
# Whatever Down might wrongly do happens at its press or release; give both time.
sleep 1
[ -z "$(find "$t1" "$t2" -mindepth 1)" ] && [ -e "$music/a.wav" ] && [ -e "$music/b.wav" ] ||
  fail "Down sorted a file: $(cd "$work" && find music target1 target2 -type f | tr '\n' ' ')"

press_digit1
wait_for "1 did not move b.wav to target 1" exists "$t1/b.wav"
gone "$music/b.wav" || fail "b.wav is still in the folder after the move"
wait_for "the next file did not play after the move" title_is "c.wav - Sonivane"

press_shift_digit2
wait_for "Shift+2 did not copy c.wav to target 2" exists "$t2/c.wav"
cmp -s "$music/c.wav" "$t2/c.wav" || fail "the copy of c.wav differs"
gone "$t2/b.wav" && gone "$t1/c.wav" || fail "a file went to the wrong target"

press_delete
asks() { [ "$(windows | wc -l)" -ge 2 ]; }
wait_for "Delete asked nothing" asks
press_return
wait_for "the answered Delete did not move c.wav to the trash" exists "$work/home/.local/share/Trash/files/c.wav"
gone "$music/c.wav" || fail "c.wav is still in the folder after the delete"

press_ctrl_z
wait_for "Ctrl+Z did not bring c.wav back" exists "$music/c.wav"
gone "$work/home/.local/share/Trash/files/c.wav" || fail "c.wav is still in the trash after the undo"
for f in a.wav c.wav d.wav; do [ -e "$music/$f" ] || fail "$f is missing"; done
[ -e "$t1/b.wav" ] || fail "the moved b.wav is missing"

close_button
for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "Close did not end the program"
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the program exited with $status"

ini=$(cat "$work/config/sonivane/Sonivane.ini")
grep -qx "Path=$music" <<<"$ini" || fail "the folder was not saved: $ini"
grep -qx "Left=123" <<<"$ini" && grep -qx "Top=77" <<<"$ini" ||
  fail "the saved place was not kept: $(grep -E '^(Left|Top)=' <<<"$ini" | tr '\n' ' ')"
grep -q 'Could not find the Qt platform plugin' "$work/app.log" && fail "Qt's Wayland plugin is missing"
echo "PASS ($keyboard)"
