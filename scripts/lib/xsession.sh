# Helpers for scripts that run the real program under Xvfb (source this file).
# They set the globals xvfb_pid, app_pid and wid; the caller's cleanup kills the pids.

# Starts Xvfb on a free display at 96 dpi and exports DISPLAY.
start_xvfb() {
  local d display=""
  for d in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$d" ] && [ ! -e "/tmp/.X$d-lock" ]; then display=":$d"; break; fi
  done
  [ -n "$display" ] || { echo "no free display number" >&2; return 1; }
  Xvfb "$display" -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=$display
  for _ in $(seq 1 200); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "Xvfb on $display did not answer" >&2
  return 1
}

# Starts the program BINARY with its output in LOG and waits for its window.
start_program_window() {
  local binary=$1 log=$2
  QT_QPA_PLATFORM=xcb "$binary" >"$log" 2>&1 &
  app_pid=$!
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --onlyvisible --name 'Sonivane' 2>/dev/null | head -1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "the window did not appear; its output follows" >&2; cat "$log" >&2; return 1; }
  sleep 0.5
}
