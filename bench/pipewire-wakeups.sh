#!/usr/bin/env bash
# What one playing stream costs the sound servers on PipeWire, side by side: our media
# channel's stream (bench's play_file, the channel as a click drives it) against paplay's
# of the same WAV, on a private PipeWire rig (tests/rig/pipewire-start.sh) with nothing
# else playing or recording. Per player, over S seconds from 1 s after its start, in
# ROUNDS interleaved rounds: the servers' wake-ups per second (voluntary and involuntary
# context switches summed over the threads of pipewire and pipewire-pulse,
# /proc/PID/task/*/status), the servers' CPU and the player's own CPU (/proc/PID/stat),
# and the stream's node.latency. The table shows medians, with the range.
#   bench/pipewire-wakeups.sh [SECONDS=10] [ROUNDS=5]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
rounds=${2:-5}
out="$root/build/bench"
rig="$out/rig-pipewire"
work=$(mktemp -d /tmp/sonivane-pw-wakeups.XXXXXX)
player_pid=""
cleanup() {
  if [ -n "$player_pid" ]; then
    kill "$player_pid" 2>/dev/null || true
    wait "$player_pid" 2>/dev/null || true
  fi
  "$root/tests/rig/pipewire-stop.sh" "$rig"
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF >/dev/null
cmake --build "$out" -j2 --target play_file >/dev/null
play_file="$out/bench/play_file"

length=$((seconds + 5))
sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth "$length" sine 440 vol 0.5

"$root/tests/rig/pipewire-start.sh" "$rig" >/dev/null
export PULSE_SERVER="unix:$rig/native" HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"
servers="$(cat "$rig/runtime/pipewire.pid") $(cat "$rig/runtime/pipewire-pulse.pid")"

hz=$(getconf CLK_TCK)
ticks() { for pid in "$@"; do awk '{print $14 + $15}' "/proc/$pid/stat"; done | awk '{n += $1} END {print n + 0}'; }
switches() {
  for pid in "$@"; do cat /proc/"$pid"/task/*/status 2>/dev/null; done |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}
# node.latency of the playing stream whose application.process.id is $1.
node_latency() {
  pactl list sink-inputs 2>/dev/null | awk -v pid="$1" '
    /^Sink Input #/ { lat = ""; mine = 0 }
    /application.process.id = / { gsub(/"/, "", $3); mine = ($3 == pid) }
    /node.latency = / { gsub(/"/, "", $3); lat = $3 }
    mine && lat != "" { print lat; exit }'
}

# run PLAYER...: "servers' wake-ups/s, servers' CPU %, player CPU %, node.latency"
run() {
  local t0 t1 s0 s1 w0 w1 p0 p1 latency
  "$@" >/dev/null 2>&1 </dev/null &
  player_pid=$!
  sleep 1
  latency=$(node_latency "$player_pid")
  t0=$(date +%s.%N) w0=$(switches $servers) s0=$(ticks $servers) p0=$(ticks "$player_pid")
  sleep "$seconds"
  t1=$(date +%s.%N) w1=$(switches $servers) s1=$(ticks $servers) p1=$(ticks "$player_pid")
  kill "$player_pid" 2>/dev/null || true
  wait "$player_pid" 2>/dev/null || true
  player_pid=""
  awk -v w="$((w1 - w0))" -v s="$((s1 - s0))" -v p="$((p1 - p0))" -v hz="$hz" \
    -v t0="$t0" -v t1="$t1" -v lat="${latency:--}" \
    'BEGIN { d = t1 - t0; printf "%.1f %.2f %.2f %s\n", w / d, 100 * s / hz / d, 100 * p / hz / d, lat }'
}
idle() {
  local t0 t1 w0 w1 s0 s1
  t0=$(date +%s.%N) w0=$(switches $servers) s0=$(ticks $servers)
  sleep "$seconds"
  t1=$(date +%s.%N) w1=$(switches $servers) s1=$(ticks $servers)
  awk -v w="$((w1 - w0))" -v s="$((s1 - s0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" \
    'BEGIN { d = t1 - t0; printf "%.1f %.2f - -\n", w / d, 100 * s / hz / d }'
}

declare -A results
add() { results[$1]="${results[$1]:-}$2"$'\n'; }
sleep 2 # the rig settles
for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds..." >&2
  add Sonivane "$(run "$play_file" "$work/long.wav" "$length")"
  add paplay "$(run paplay "$work/long.wav")"
done
add idle "$(idle)"

# stat ROW FIELD: "median (min-max)" of a numeric field over the rounds.
stat() {
  printf '%s' "${results[$1]}" | awk -v f="$2" 'NF { v[n++] = $f }
    END {
      if (n == 0 || v[0] == "-") { print "-"; exit }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
      m = (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
      printf "%s (%s-%s)", m, v[0], v[n - 1] }'
}
latency() {
  printf '%s' "${results[$1]}" | awk 'NF && $4 != "-" { print $4 }' | sort | uniq -c |
    awk '{printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1} END {if (NR == 0) print "-"}'
}

echo
echo "PipeWire $(pipewire --version | awk '/libpipewire/ {print $NF; exit}'): one stream of a ${length} s 44.1 kHz WAV, $seconds s from 1 s after its start, median (range) of $rounds interleaved rounds; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-9s %26s %22s %20s  %s\n' player "servers' wake-ups/s" "servers' CPU %" "player CPU %" node.latency
for p in Sonivane paplay idle; do
  printf '  %-9s %26s %22s %20s  %s\n' "$p" "$(stat "$p" 1)" "$(stat "$p" 2)" "$(stat "$p" 3)" "$(latency "$p")"
done
echo "  servers: the threads of pipewire and pipewire-pulse; idle: nothing playing."
