#!/usr/bin/env bash
# The analysis figures alone: builds analysis_bench in Release (build/release), makes the
# 5-minute test files once and prints the overview, cache, one-shot and memory figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/release"
data="$out/data"

"$root/scripts/install-deps.sh" --bench
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF >/dev/null
cmake --build "$out" -j2 --target analysis_bench >/dev/null

mkdir -p "$data"
[ -f "$data/long.wav" ] || sox -n -r 44100 -c 2 -b 16 "$data/long.wav" synth 300 sine 440 vol 0.5
[ -f "$data/long.flac" ] || flac --silent -o "$data/long.flac" "$data/long.wav"
[ -f "$data/long-cbr.mp3" ] || lame --quiet -b 128 "$data/long.wav" "$data/long-cbr.mp3"
# Read once so that the files are in the page cache, as the goals assume.
cat "$data/long.wav" "$data/long.flac" "$data/long-cbr.mp3" >/dev/null
"$out/bench/analysis_bench" "$data"
