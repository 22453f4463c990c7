#!/usr/bin/env bash
# Drag and drop between two copies of the built program in a real Wayland session (the
# headless sway of sway-start.sh), through the compositor's data device: two files whose
# names hold a blank and a byte that is not UTF-8, selected in one window and dragged onto
# the other, which opens their folder and plays them one after the other; the files stay
# where they were.
#   drag-test.sh BINARY VIRTUAL_INPUT PULSE_RIG SWAY_RIG
set -euo pipefail
binary=$1 vinput=$2 pulse_rig=$3 sway_rig=$4

case_name=drag
. "$(dirname "$0")/session-lib.sh"
start_virtual_input "$vinput" us

source_folder=$work/source other=$work/other
mkdir -p "$source_folder" "$other" "$work/home" "$work/config-a" "$work/config-b"
odd=$(printf 'odd \377 name.wav')
for f in "a b.wav" "$odd"; do
  sox -n -r 44100 -c 2 -b 16 "$source_folder/$f" synth 3 sine 440 vol 0.5
done
sox -n -r 44100 -c 2 -b 16 "$other/x.wav" synth 3 sine 440 vol 0.5
sums_before=$(cd "$source_folder" && cksum -- *)

start_program a "$binary" "$work/config-a" "$source_folder"
a_pid=$program_pid
wait_for_main_window "$a_pid"
swaymsg "[pid=$a_pid] move position 0 0" >/dev/null
start_program b "$binary" "$work/config-b" "$other"
b_pid=$program_pid
wait_for_main_window "$b_pid"
swaymsg "[pid=$b_pid] move position 700 0" >/dev/null
placed() { [ "$(main_window "$1" | cut -d' ' -f1,2)" = "$2" ]; }
wait_for "window a was not moved" placed "$a_pid" "0 0"
wait_for "window b was not moved" placed "$b_pid" "700 0"

# Both files of window a selected (rows 0 and 1 of its file list, 13 pixels apart, the
# second with Ctrl), once the keyboard is a's: b, the newer window, had it.
swaymsg "[pid=$a_pid] focus" >/dev/null
focused() { [ "$(swaymsg -t get_tree | jq '.. | objects | select(.focused? == true) | .pid')" = "$1" ]; }
wait_for "window a did not get the keyboard" focused "$a_pid"
input click 40 240
input press "$(code KEY_LEFTCTRL)"
input click 40 253
input release "$(code KEY_LEFTCTRL)"
# Dragged from the first onto window b's file list, in steps as a hand moves.
input move 40 240
input button-down
for x in 44 50 70 120 250 450 650 800 900 940; do input move "$x" 300; sleep 0.05; done
sleep 0.3
input move 942 302
sleep 0.3
input button-up

# Window b shows the source folder and plays the dropped files in the list's order: the
# blank one first, then the one whose name is not UTF-8.
wait_for "the drop did not play a b.wav in window b" title_is "$b_pid" "a b.wav - Sonivane"
odd_playing() { main_window "$b_pid" | grep -q 'odd .* name.wav - Sonivane$'; }
wait_for "the second dropped file did not play in window b" odd_playing
[ "$(cd "$source_folder" && cksum -- *)" = "$sums_before" ] || fail "the dragged files changed"
[ -z "$(find "$other" -mindepth 1 -not -name x.wav)" ] || fail "something was written to b's folder"

input click $((700 + 242)) 521
end_program "$b_pid"
grep -qx "Path=$source_folder" "$work/config-b/sonivane/Sonivane.ini" ||
  fail "window b did not open the source folder: $(cat "$work/config-b/sonivane/Sonivane.ini")"
input click 242 521
end_program "$a_pid"
echo "PASS (drag)"
