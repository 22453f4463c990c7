#!/usr/bin/env bash
# Starts a headless sway session for the tests.
#   sway-start.sh DIR
# sway refuses to run as root, so it runs as nobody, in a session folder under /tmp
# that nobody can reach whatever the rights on the build folder; DIR/session links to
# it. Clients reach it with WAYLAND_DISPLAY=<session>/runtime/wayland-1 (a socket path
# must stay short) and swaymsg with SWAYSOCK=<session>/sway.sock. The screen is one
# 1280x1024 output at scale 1; there is no keyboard or pointer until a client makes
# a virtual one. Exits 77 when sway cannot run here at all.
set -eu
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
"$here/sway-stop.sh" "$dir" || true
command -v sway >/dev/null || { echo "SKIP: sway is not installed"; exit 77; }
user=65534
mkdir -p "$dir"
session=$(mktemp -d /tmp/sonivane-sway.XXXXXX)
chmod 755 "$session"
ln -sfn "$session" "$dir/session"
install -d -m 700 -o "$user" -g "$user" "$session/runtime"
cat >"$session/config" <<CONF
output HEADLESS-1 resolution 1280x1024 position 0 0 scale 1
xwayland disable
default_border none
default_floating_border none
focus_follows_mouse no
CONF
chmod 644 "$session/config"
# A clean environment: nothing of the caller's session (DISPLAY, DBus) reaches it.
env -i PATH="$PATH" HOME="$session/runtime" XDG_RUNTIME_DIR="$session/runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  setpriv --reuid=$user --regid=$user --clear-groups \
  sway --config "$session/config" >"$session/sway.log" 2>&1 &
echo $! >"$session/sway.pid"
for _ in $(seq 1 200); do
  sock=$(ls "$session"/runtime/sway-ipc.*.sock 2>/dev/null | head -1 || true)
  if [ -n "$sock" ] && [ -S "$session/runtime/wayland-1" ]; then
    ln -sf "$sock" "$session/sway.sock"
    if SWAYSOCK="$session/sway.sock" swaymsg -t get_outputs >/dev/null 2>&1; then
      echo "sway ready at $session/runtime/wayland-1"
      exit 0
    fi
  fi
  kill -0 "$(cat "$session/sway.pid")" 2>/dev/null || break
  sleep 0.05
done
echo "sway did not start; its log follows" >&2
cat "$session/sway.log" >&2 || true
"$here/sway-stop.sh" "$dir" || true
# A machine without the rights to switch to an unprivileged user cannot run it.
setpriv --reuid=$user --regid=$user --clear-groups true 2>/dev/null || exit 77
exit 1
