#!/usr/bin/env bash
# Stops the server that pulse-start.sh started in DIR.
set -u
dir=$1
pidfile="$dir/runtime/pulse/pid"
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
kill "$pid" 2>/dev/null || { rm -f "$pidfile"; exit 0; }
# After SIGTERM the daemon can stay a zombie for a while; that counts as stopped.
for _ in $(seq 1 100); do
  state=$(awk '/^State:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  [ -z "$state" ] || [ "$state" = "Z" ] && break
  sleep 0.05
done
rm -f "$pidfile"
exit 0
