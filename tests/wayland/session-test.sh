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

case_name=$keyboard
. "$(dirname "$0")/session-lib.sh"

start_virtual_input "$vinput" "$([ "$keyboard" = wtype ] && echo us || echo "$keyboard")"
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

start_program app "$binary" "$work/config"
app_pid=$program_pid
wait_for_main_window "$app_pid"
echo "window at $wx,$wy"

# Pixels inside the window, from the layout in twips at 15 twips per pixel.
click_in_window() { input click $((wx + $1)) $((wy + $2)); }
first_file_row() { click_in_window 40 240; }
close_button() { click_in_window 242 521; }

# ---- click a file: it plays at once, heard at the sound server ----
timeout 4 parec -s "unix:$pulse_rig/native" -d nullsink.monitor --raw --format=s16le --rate=44100 \
  --channels=2 >"$work/heard.raw" 2>/dev/null &
rec_pid=$!
sleep 0.3
first_file_row
wait_for "a click did not play a.wav" title_is "$app_pid" "a.wav - Sonivane"
wait "$rec_pid" || true
peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$work/heard.raw" -n stat 2>&1 |
  awk '/Maximum amplitude/ { print $3 }')
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.2) }' || fail "no sound at the server (peak ${peak:-none})"
echo "heard a.wav, peak $peak"

press_down
wait_for "Down did not play b.wav" title_is "$app_pid" "b.wav - Sonivane"
# Whatever Down might wrongly do happens at its press or release; give both time.
sleep 1
[ -z "$(find "$t1" "$t2" -mindepth 1)" ] && [ -e "$music/a.wav" ] && [ -e "$music/b.wav" ] ||
  fail "Down sorted a file: $(cd "$work" && find music target1 target2 -type f | tr '\n' ' ')"

press_digit1
wait_for "1 did not move b.wav to target 1" exists "$t1/b.wav"
gone "$music/b.wav" || fail "b.wav is still in the folder after the move"
wait_for "the next file did not play after the move" title_is "$app_pid" "c.wav - Sonivane"

press_shift_digit2
wait_for "Shift+2 did not copy c.wav to target 2" exists "$t2/c.wav"
cmp -s "$music/c.wav" "$t2/c.wav" || fail "the copy of c.wav differs"
gone "$t2/b.wav" && gone "$t1/c.wav" || fail "a file went to the wrong target"

press_delete
asks() { [ "$(windows "$app_pid" | wc -l)" -ge 2 ]; }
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
end_program "$app_pid"

ini=$(cat "$work/config/sonivane/Sonivane.ini")
grep -qx "Path=$music" <<<"$ini" || fail "the folder was not saved: $ini"
grep -qx "Left=123" <<<"$ini" && grep -qx "Top=77" <<<"$ini" ||
  fail "the saved place was not kept: $(grep -E '^(Left|Top)=' <<<"$ini" | tr '\n' ' ')"
! grep -q 'Could not find the Qt platform plugin' "$work/app.log" || fail "Qt's Wayland plugin is missing"
echo "PASS ($keyboard)"
