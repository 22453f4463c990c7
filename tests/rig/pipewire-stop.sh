#!/usr/bin/env bash
# Stops what pipewire-start.sh started in DIR, by the pids it wrote.
set -u
dir=$1
gone() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = "Z" ]
}
for name in pipewire-pulse wireplumber pipewire dbus; do
  pidfile="$dir/runtime/$name.pid"
  [ -f "$pidfile" ] || continue
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  # Only a process of that name: the pid may have been reused since.
  case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    "$name"*) ;;
    *) continue ;;
  esac
  kill -TERM "$pid" 2>/dev/null || continue
  kill -CONT "$pid" 2>/dev/null
  for _ in $(seq 1 100); do
    gone "$pid" && break
    sleep 0.05
  done
  gone "$pid" || kill -KILL "$pid" 2>/dev/null
done
rm -f "$dir/runtime/pulse/pid"
exit 0
