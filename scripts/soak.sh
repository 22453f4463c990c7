#!/usr/bin/env bash
# Soak run: N small distinct WAV files (default 1000) are moved one by one with key "3"
# through the real window, from a folder on the disk to one on a tmpfs, while each next
# file plays; then every file must exist exactly once, byte for byte, and resident memory
# must not have grown beyond a small bound.
#   scripts/soak.sh [N] [--asan]
# --asan builds with AddressSanitizer and leak detection (build/soak-asan) and reports
# leaks at exit; the memory bound is then only reported (the sanitizer keeps freed memory).
# SOAK_BUILD_DIR overrides the build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
n=1000
asan=0
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    ''|*[!0-9]*) echo "usage: $0 [N] [--asan]" >&2; exit 2 ;;
    *) n=$arg ;;
  esac
done

"$root/scripts/install-deps.sh" --test
if [ $asan -eq 1 ]; then
  build=${SOAK_BUILD_DIR:-$root/build/soak-asan}
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSONIVANE_SANITIZE=ON -DSONIVANE_TESTS=OFF >/dev/null
  bound=0
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${SOAK_BUILD_DIR:-$root/build/soak}
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF >/dev/null
  bound=10
fi
cmake --build "$build" -j2 --target soak_driver >/dev/null

work=$(mktemp -d /tmp/sonivane-soak.XXXXXX)
src="$work/source" dst="$work/target" rig="$work/rig"
mkdir -p "$src" "$dst"
mounted=0
cleanup() {
  "$root/tests/rig/pulse-stop.sh" "$rig" || true
  if [ $mounted -eq 1 ]; then umount "$dst" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The target on a file system of its own, so that every move is a copy and a delete.
if mount -t tmpfs -o size=256m sonivane-soak "$dst" 2>/dev/null; then
  mounted=1
  echo "target: a tmpfs of its own at $dst; source: $(df --output=fstype "$src" | tail -1) at $src"
else
  echo "NOTE: cannot mount a tmpfs (not root?): source and target share one file system," \
       "so the moves are renames, not copies"
fi

echo "making $n files..."
for i in $(seq 1 "$n"); do
  # Each file its own pitch and level, so that no two have the same bytes.
  sox -n -r 44100 -c 2 -b 16 "$src/$(printf 'soak%05d.wav' "$i")" \
    synth 0.2 sine $((200 + i)) vol "0.$((30 + i % 60))"
done
(cd "$src" && sha256sum -- *.wav) > "$work/manifest"
[ "$(sort -u -k1,1 "$work/manifest" | wc -l)" -eq "$n" ] || { echo "files are not distinct" >&2; exit 1; }

"$root/tests/rig/pulse-start.sh" "$rig" >/dev/null
export PULSE_SERVER="unix:$rig/native" HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"
start=$(date +%s)
status=0
"$build/bench/soak_driver" "$src" "$dst" --rss-bound-mb "$bound" || status=$?
echo "driver finished in $(( $(date +%s) - start )) s with exit code $status; $(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/load average /')"

# Every file exactly once, in the source or the target, with its bytes unchanged.
bad=0
while read -r sum name; do
  where=()
  [ -e "$src/$name" ] && where+=("$src/$name")
  [ -e "$dst/$name" ] && where+=("$dst/$name")
  if [ ${#where[@]} -ne 1 ]; then
    echo "$name: found ${#where[@]} times" >&2; bad=$((bad + 1)); continue
  fi
  [ "$(sha256sum < "${where[0]}" | cut -d' ' -f1)" = "$sum" ] || { echo "$name: bytes differ" >&2; bad=$((bad + 1)); }
done < "$work/manifest"
extra=$(find "$src" "$dst" -mindepth 1 | wc -l)
[ "$extra" -eq "$n" ] || { echo "$((extra - n)) files more than made" >&2; bad=$((bad + 1)); }
echo "checked $n files: $(ls "$dst" | wc -l) in the target, $(ls "$src" | wc -l) in the source, $bad faults"
[ $bad -eq 0 ] && [ $status -eq 0 ] && echo "soak passed" && exit 0
echo "soak FAILED"
exit 1
