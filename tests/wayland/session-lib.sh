# Shared by the Wayland session tests (source it after setting `case_name`, `pulse_rig`
# and `sway_rig`): the session's environment, a scratch folder, failing with the screen
# and the windows, waiting, our virtual input, the program's windows.
session=$(readlink -f "$sway_rig/session" || true)
export WAYLAND_DISPLAY=$session/runtime/wayland-1 SWAYSOCK=$session/sway.sock
# Only where sway could not start at all (rig.sway_start skipped).
[ -S "$WAYLAND_DISPLAY" ] || { echo "SKIP: no sway session in $sway_rig"; exit 77; }
work=$(mktemp -d /tmp/sonivane-wayland.XXXXXX)
lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pids=() # ended at the exit
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*"
  # The screen as it was, kept beside the build for a look.
  grim "$sway_rig/failed-$case_name.png" 2>/dev/null && echo "screen: $sway_rig/failed-$case_name.png"
  echo "--- windows (pid x y width height title)"
  swaymsg -t get_tree 2>/dev/null | jq -r '.. | objects | select(.pid? != null)
    | "\(.pid) \(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height) \(.name)"' || true
  local log
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done 2>/dev/null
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

# start_virtual_input BINARY LAYOUT: our keyboard and pointer. They are made before the
# program starts, so that its seat has a keyboard and a pointer from the first moment.
start_virtual_input() {
  coproc VIN { exec "$1" --layout "$2"; }
  pids+=("$VIN_PID")
  read -r -t 15 -u "${VIN[0]}" reply || reply="no answer"
  [ "$reply" = ready ] || fail "virtual input: $reply"
}
# input COMMAND...: one command (VirtualInput.cpp), done once the compositor has it.
input() {
  echo "$*" >&"${VIN[1]}"
  read -r -t 15 -u "${VIN[0]}" reply || reply="no answer"
  [ "$reply" = ok ] || fail "virtual input '$*': $reply"
}
tap() { input key "$(code "$1")"; }
chord() { input press "$(code "$1")"; tap "$2"; input release "$(code "$1")"; }

# start_program NAME BINARY CONFIG_HOME [ARG...]: the program as the desktop starts it,
# with the rig's sound server, its output in $work/NAME.log; sets program_pid. Qt's
# Wayland plugin leaves protocol objects behind at exit (tests/lsan.supp): their stacks
# must be whole.
start_program() {
  local name=$1 binary=$2 config=$3
  shift 3
  env ASAN_OPTIONS="${ASAN_OPTIONS:-}:fast_unwind_on_malloc=0" \
    LSAN_OPTIONS="suppressions=$lib_dir/../lsan.supp:print_suppressions=0" \
    HOME="$work/home" XDG_CONFIG_HOME="$config" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_RUNTIME_DIR="$pulse_rig/runtime" PULSE_SERVER="unix:$pulse_rig/native" \
    QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland \
    "$binary" "$@" >"$work/$name.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
}

# The toplevel windows of process PID as "x y width height title".
windows() {
  swaymsg -t get_tree | jq -r --argjson pid "$1" \
    '[.. | objects | select(.pid? == $pid and .type? != null and (.type == "con" or .type == "floating_con"))]
     | .[] | "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height) \(.name)"'
}
# The main window of PID: the one of the layout's size, 7320 x 8130 twips at 15 a pixel,
# with the audition strip of 1350 twips below.
main_window() { windows "$1" 2>/dev/null | awk '$3 == 488 && $4 == 632' | head -1; }
has_main_window() { [ -n "$(main_window "$1")" ]; }
title_is() { [ "$(main_window "$1" | cut -d' ' -f5-)" = "$2" ]; }
# wait_for_main_window PID: waits until it is up and drawn; sets wx and wy.
wait_for_main_window() {
  # The sanitized program's start-up is slow on a loaded machine.
  WAIT_SECONDS=60 wait_for "the main window did not map" has_main_window "$1"
  read -r wx wy _ <<<"$(main_window "$1")"
  # Drawn: its pixels are not all of one colour.
  sleep 0.5
  grim -g "$wx,$wy 488x632" "$work/window.png"
  local spread
  spread=$(convert "$work/window.png" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  awk -v s="$spread" 'BEGIN { exit !(s > 0.05) }' || fail "the window looks blank (spread $spread)"
}

# end_program PID: waits for the end after a close; fails on a hang or an exit code but 0.
end_program() {
  for _ in $(seq 1 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$1" 2>/dev/null && fail "Close did not end the program"
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "the program exited with $status"
}

exists() { [ -e "$1" ]; }
gone() { [ ! -e "$1" ]; }
