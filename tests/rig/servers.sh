#!/usr/bin/env bash
# Starts or stops COUNT servers of the rig side by side, in BASE/0 ... BASE/COUNT-1, so
# that ctest can give each sound test a server (and a null sink) of its own.
#   servers.sh start|stop pulse|pipewire BASE COUNT
set -u
action=$1 kind=$2 base=$3 count=$4
here=$(cd "$(dirname "$0")" && pwd)
case "$kind" in
pulse | pipewire) ;;
*) echo "servers.sh: unknown kind $kind" >&2; exit 2 ;;
esac
script="$here/$kind-$action.sh"
mkdir -p "$base"
pids=()
for ((i = 0; i < count; i++)); do
  "$script" "$base/$i" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
exit "$status"
