#!/usr/bin/env bash
# Stops the session that sway-start.sh started in DIR and removes its folder.
set -u
dir=$1
session=$(readlink "$dir/session" 2>/dev/null) || exit 0
if [ -f "$session/sway.pid" ]; then
  pid=$(cat "$session/sway.pid")
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
fi
case "$session" in /tmp/sonivane-sway.*) rm -rf "$session" ;; esac
rm -f "$dir/session"
exit 0
