#!/usr/bin/env bash
# Prints the figures that a change to the window's code must not move (click to sound,
# key 3 to the next file, start-up, CPU while playing) for an earlier revision and for
# this tree, measured in one run on the same sound server, side by side.
#   bench/compare.sh REV [--runs N] [--playback-seconds S]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:?usage: bench/compare.sh REV [--runs N] [--playback-seconds S]}
shift
runs=10
seconds=20
while [ $# -gt 1 ]; do
  case $1 in
    --runs) runs=$2 ;;
    --playback-seconds) seconds=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
work="$root/build/compare"
rig="$work/rig"
mkdir -p "$work"

"$root/scripts/install-deps.sh" --bench
"$root/scripts/install-deps.sh" --test

# The earlier revision's benchmarks from a checkout of their own; this tree's in build/bench.
src="$work/src-${commit:0:12}"
[ -d "$src" ] || git -C "$root" worktree add --detach "$src" "$commit" >/dev/null
targets=(click_latency_bench startup_bench bare_window sonivane)
build() { # source folder, build folder
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF >/dev/null
  cmake --build "$2" -j"$(nproc)" --target "${targets[@]}" >/dev/null
}
build "$src" "$work/build-${commit:0:12}"
build "$root" "$root/build/bench"
dirs=("$work/build-${commit:0:12}" "$root/build/bench")
names=("${commit:0:12}" "this tree")

"$root/tests/rig/pulse-start.sh" "$rig" >/dev/null
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  "$root/tests/rig/pulse-stop.sh" "$rig"
}
trap cleanup EXIT
export PULSE_SERVER="unix:$rig/native" HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"

for i in 0 1; do
  echo "measuring ${names[$i]}..." >&2
  "${dirs[$i]}/bench/click_latency_bench" --runs "$runs" --playback-seconds "$seconds" \
    >"$work/click-$i.txt" 2>/dev/null || echo "(${names[$i]}: a goal of the click bench not met)" >&2
done
(
  source "$root/scripts/lib/xsession.sh"
  start_xvfb
  for i in 0 1; do
    "${dirs[$i]}/bench/startup_bench" "${dirs[$i]}/sonivane" "${dirs[$i]}/bench/bare_window" \
      --runs 15 >"$work/startup-$i.txt" 2>/dev/null || true
  done
  kill "$xvfb_pid" 2>/dev/null || true
)

# One figure of a click-bench row: its block median (the column the goals use).
row() { # file, player label, format
  awk -v p="$2" -v f="$3" 'substr($0, 1, 22) == sprintf("%-22s", p) && substr($0, 24, length(f) + 1) == f " " {
    split(substr($0, 34), a); print a[5] }' "$1" | head -1
}
cpu() { sed -n 's/.*CPU \([0-9.]*\) % of one core.*/\1/p' "$1" | sed -n "$2p"; }
startup() { awk '$1 == "sonivane" { print $2 }' "$1" | head -1; }

printf '\n%-40s %14s %14s\n' "figure (medians)" "${names[0]}" "${names[1]}"
for label in "Sonivane (first click)|WAV" "Sonivane (click)|WAV" "Sonivane (click)|CBR MP3" \
  "Sonivane (click)|VBR MP3" "Sonivane (key 3, next)|WAV" "matching (first click)|WAV" \
  "matching (click)|WAV" "matching (key 3, next)|WAV"; do
  player=${label%|*} file=${label#*|}
  printf '%-40s %11s ms %11s ms\n' "$player $file" "$(row "$work/click-0.txt" "$player" "$file")" \
    "$(row "$work/click-1.txt" "$player" "$file")"
done
printf '%-40s %11s ms %11s ms\n' "start-up to window exposed (Xvfb)" \
  "$(startup "$work/startup-0.txt")" "$(startup "$work/startup-1.txt")"
printf '%-40s %12s %% %12s %%\n' "CPU while playing, matching off" "$(cpu "$work/click-0.txt" 1)" \
  "$(cpu "$work/click-1.txt" 1)"
printf '%-40s %12s %% %12s %%\n' "CPU while playing, matching on" "$(cpu "$work/click-0.txt" 2)" \
  "$(cpu "$work/click-1.txt" 2)"
echo "whole outputs: $work/click-{0,1}.txt, $work/startup-{0,1}.txt"
