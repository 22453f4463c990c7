#!/usr/bin/env bash
# Starts a private PipeWire with WirePlumber and PipeWire's PulseAudio service, one null
# sink configured inside PipeWire, and a session bus of its own, for the tests.
#   pipewire-start.sh [--remember] DIR
# Clients reach it as they reach pulse-start.sh's server: PULSE_SERVER=unix:DIR/native,
# HOME=DIR/home, XDG_RUNTIME_DIR=DIR/runtime; nullsink.monitor records what was played.
# Without --remember WirePlumber gives every stream the default level, as the plain
# server does, so that one test's levels never reach the next; with it, stream levels
# are remembered, as on a desktop.
set -eu
remember=0
if [ "${1:-}" = --remember ]; then
  remember=1
  shift
fi
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
"$here/pipewire-stop.sh" "$dir" || true
mkdir -p "$dir/home" "$dir/runtime" "$dir/config/pipewire/pipewire.conf.d" \
  "$dir/config/pipewire/pipewire-pulse.conf.d" "$dir/config/wireplumber/main.lua.d"
chmod 700 "$dir/home" "$dir/runtime"
rm -f "$dir/native" "$dir"/*.log

cat >"$dir/config/pipewire/pipewire.conf.d/10-null-sink.conf" <<'EOF'
context.objects = [ { factory = adapter args = { factory.name = support.null-audio-sink
  node.name = "nullsink" media.class = Audio/Sink object.linger = true
  audio.position = [ FL FR ] monitor.channel-volumes = true } } ]
EOF
cat >"$dir/config/pipewire/pipewire-pulse.conf.d/10-socket.conf" <<EOF
pulse.properties = { server.address = [ "unix:$dir/native" ] }
EOF
if [ "$remember" = 1 ]; then
  rm -f "$dir/config/wireplumber/main.lua.d/90-forget-levels.lua"
else
  cat >"$dir/config/wireplumber/main.lua.d/90-forget-levels.lua" <<'EOF'
stream_defaults.properties["restore-props"] = false
EOF
fi

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/runtime/bus"
unset PULSE_SERVER PIPEWIRE_REMOTE
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --nopidfile \
  --print-pid=3 3>"$dir/runtime/dbus.pid" </dev/null >>"$dir/dbus.log" 2>&1

# Each in the background with its output in a log, so that nothing holds the caller's
# pipes; the pid files are what pipewire-stop.sh stops.
start() {
  local name=$1
  shift
  "$@" </dev/null >>"$dir/$name.log" 2>&1 &
  echo $! >"$dir/runtime/$name.pid"
}
ready() {
  for _ in $(seq 1 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}
start pipewire pipewire
ready pw-cli info 0 || { echo "pipewire did not start" >&2; cat "$dir/pipewire.log" >&2; exit 1; }
start wireplumber wireplumber
ready sh -c 'pw-cli ls Metadata | grep -q default'
start pipewire-pulse pipewire-pulse
# The pulse client tools (and PrivateServer's hang and kill) look for the server here.
mkdir -p "$dir/runtime/pulse"
cp "$dir/runtime/pipewire-pulse.pid" "$dir/runtime/pulse/pid"
if PULSE_SERVER="unix:$dir/native" ready sh -c 'pactl info | grep -q "Default Sink: nullsink"'; then
  echo "sound server (PipeWire) ready at $dir/native"
  exit 0
fi
echo "sound server did not start; logs follow" >&2
cat "$dir"/*.log >&2 || true
exit 1
