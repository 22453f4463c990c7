#!/usr/bin/env bash
# CPU share and wake-ups per second during playback, side by side: the real program (a
# copy of the built `sonivane` in a temporary folder, with its own settings file, under
# Xvfb, a file clicked with xdotool) against paplay (WAV), mpv and ffplay, on a 60 s WAV
# and a 60 s VBR MP3, and (Sonivane and paplay) on a 5-minute WAV, the long file of the
# audition strip's goal, all on the private sound server of the caller's environment
# (PULSE_SERVER...). Each player is measured over S seconds from 1 s after its start, in
# ROUNDS interleaved rounds; the table shows medians. Wake-ups are the voluntary and
# involuntary context switches of all the process's threads (/proc/PID/task/*/status).
# Then the program's peak resident memory.
#   bench/playback-load.sh SONIVANE_BINARY [SECONDS=20] [ROUNDS=3]
set -euo pipefail
source "$(cd "$(dirname "$0")/.." && pwd)/scripts/lib/xsession.sh"
bin=$1
seconds=${2:-20}
rounds=${3:-3}
work=$(mktemp -d /tmp/sonivane-load.XXXXXX)
xvfb_pid="" app_pid="" player_pid=""
cleanup() {
  for pid in $player_pid $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

length=$((seconds + 40)) # 60 s for the default 20 s of measuring
mkdir -p "$work/app" "$work/wav" "$work/mp3" "$work/five"
cp "$bin" "$work/app/sonivane"
sox -n -r 44100 -c 2 -b 16 "$work/wav/long.wav" synth "$length" sine 440 vol 0.5
# The long file of the audition strip's goal: its playhead crosses a column every 0.6 s.
sox -n -r 44100 -c 2 -b 16 "$work/five/five.wav" synth 300 sine 440 vol 0.5
lame --quiet -V 2 "$work/wav/long.wav" "$work/mp3/long-vbr.mp3"

start_xvfb

# Nanoseconds on a processor, summed over the process's threads. /proc/PID/stat counts in
# clock ticks of 10 ms, which a player using 0.05 % of a core crosses once in 20 s.
runtime() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%.0f\n", n}'; }
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}

# measure PID: "CPU% wakeups/s" over $seconds, from 1 s after now.
measure() {
  local pid=$1 t0 t1 c0 c1 w0 w1
  sleep 1
  t0=$(date +%s.%N) c0=$(runtime "$pid") w0=$(switches "$pid")
  sleep "$seconds"
  t1=$(date +%s.%N) c1=$(runtime "$pid") w1=$(switches "$pid")
  awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "%.3f %.1f\n", 100 * c / 1e9 / (t1 - t0), w / (t1 - t0) }'
}

# The real program, on the one file of folder $1.
run_sonivane() {
  local folder=$1 name=$2 result title
  printf '[Settings]\nPath=%s\nLeft=0\nTop=0\n' "$folder" > "$work/app/Sonivane.ini"
  start_program_window "$work/app/sonivane" "$work/app.log"
  xdotool mousemove --window "$wid" 60 238 click 1 # the first file of the list
  result=$(measure "$app_pid")
  title=$(xdotool getwindowname "$wid")
  awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status" >> "$work/peak"
  case "$title" in "$name"*) ;; *) echo "  NOT PLAYING: the window's title is \"$title\"" >&2; result="" ;; esac
  kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
  app_pid=""
  echo "$result"
}

run_player() {
  "$@" >/dev/null 2>&1 </dev/null &
  player_pid=$!
  measure "$player_pid"
  kill "$player_pid" 2>/dev/null || true
  wait "$player_pid" 2>/dev/null || true
  player_pid=""
}

declare -A results
add() { results[$1]="${results[$1]:-} $2"; }
for r in $(seq 1 "$rounds"); do
  echo "round $r of $rounds..." >&2
  add "Sonivane WAV" "$(run_sonivane "$work/wav" long.wav)"
  add "paplay WAV" "$(run_player paplay "$work/wav/long.wav")"
  add "mpv WAV" "$(run_player mpv --no-video --ao=pulse --really-quiet "$work/wav/long.wav")"
  add "ffplay WAV" "$(run_player ffplay -nodisp -autoexit -loglevel quiet "$work/wav/long.wav")"
  add "Sonivane 5min" "$(run_sonivane "$work/five" five.wav)"
  add "paplay 5min" "$(run_player paplay "$work/five/five.wav")"
  add "Sonivane MP3" "$(run_sonivane "$work/mp3" long-vbr.mp3)"
  add "mpv MP3" "$(run_player mpv --no-video --ao=pulse --really-quiet "$work/mp3/long-vbr.mp3")"
  add "ffplay MP3" "$(run_player ffplay -nodisp -autoexit -loglevel quiet "$work/mp3/long-vbr.mp3")"
done

# median FIELD ROW: the median of field 1 (CPU) or 2 (wake-ups) over the rounds.
median() {
  echo "${results[$2]:-}" | awk -v f="$1" '{
    n = 0
    for (i = 1; i + 1 <= NF; i += 2) v[n++] = $(i + f - 1)
    if (n == 0) { print "-"; exit }
    for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    print (n % 2) ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2 }'
}
echo
echo "Playback load, $seconds s of a ${length} s file from 1 s after the start, median of $rounds interleaved rounds; load average $(cut -d' ' -f1-3 /proc/loadavg):"
printf '  %-10s %12s %12s %16s %16s\n' player "CPU % WAV" "CPU % MP3" "wake-ups/s WAV" "wake-ups/s MP3"
for p in Sonivane paplay mpv ffplay; do
  printf '  %-10s %12s %12s %16s %16s\n' "$p" "$(median 1 "$p WAV")" "$(median 1 "$p MP3")" \
    "$(median 2 "$p WAV")" "$(median 2 "$p MP3")"
done
printf '  %-10s %12s %16s   (a 5-minute WAV)\n' player "CPU %" "wake-ups/s"
for p in Sonivane paplay; do
  printf '  %-10s %12s %16s\n' "$p" "$(median 1 "$p 5min")" "$(median 2 "$p 5min")"
done
awk -v sw="$(median 1 'Sonivane 5min')" -v pw="$(median 1 'paplay 5min')" -v w="$(median 2 'Sonivane 5min')" 'BEGIN {
  printf "  Goal for a long file (audition strip drawn): CPU <= 3 x paplay: %s (%.2f vs %.2f); wake-ups <= 60/s: %s (%.1f)\n",
    (sw <= 3 * pw) ? "met" : "NOT met", sw, 3 * pw, (w <= 60) ? "met" : "NOT met", w }'
awk -v sw="$(median 1 'Sonivane WAV')" -v pw="$(median 1 'paplay WAV')" \
    -v sm="$(median 1 'Sonivane MP3')" -v mm="$(median 1 'mpv MP3')" \
    -v ww="$(median 2 'Sonivane WAV')" -v peak="$(sort -n "$work/peak" | tail -1)" 'BEGIN {
  printf "  Goals: Sonivane WAV CPU <= 2 x paplay: %s (%.2f vs %.2f); WAV wake-ups <= 60/s: %s (%.1f);\n",
    (sw <= 2 * pw) ? "met" : "NOT met", sw, 2 * pw, (ww <= 60) ? "met" : "NOT met", ww
  printf "         MP3 CPU <= 0.6 x mpv: %s (%.2f vs %.2f)\n", (sm <= 0.6 * mm) ? "met" : "NOT met", sm, 0.6 * mm
  printf "  Sonivane peak resident memory %.1f MB (goal < 60 MB)\n", peak / 1024 }'
