#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each one for a bounded time,
# one after the other, on its corpus in tests/fuzz/corpus/<target>/.
#   tests/fuzz/run.sh [--seconds N] [--build-dir DIR] [--target NAME]...
# Inputs found during a run go to DIR/runs/<target>/corpus (never into the repository);
# a crashing, hanging or leaking input is kept in DIR/runs/<target>/found/ and its path
# printed. Exits non-zero when any target failed; 77 when clang-14 is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
seconds=60
build="$repo/build/fuzz"
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --target) targets+=("$2"); shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--build-dir DIR] [--target NAME]..." >&2; exit 2 ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(command_parser decoder profile analysis_cache)

if ! command -v clang++-14 >/dev/null || ! command -v clang-14 >/dev/null; then
    echo "fuzz: clang-14 is not installed (scripts/install-deps.sh --test); skipped" >&2
    exit 77
fi

mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE= >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j2 -- --no-print-directory >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }

# The longest input each target is given: a command line, a few KB of sound, a settings file.
max_len() {
    case "$1" in
    command_parser) echo 512 ;;
    decoder) echo 8192 ;;
    profile) echo 2048 ;;
    analysis_cache) echo 4096 ;;
    esac
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=0
for t in "${targets[@]}"; do
    work="$build/runs/$t"
    mkdir -p "$work/corpus" "$work/found"
    log="$work/last.log"
    dict=()
    [ ! -f "$here/$t.dict" ] || dict=(-dict="$here/$t.dict")
    rc=0
    "$build/fuzz_$t" "$work/corpus" "$here/corpus/$t" "${dict[@]}" \
        -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$work/found/" -print_final_stats=1 >"$log" 2>&1 || rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
    if [ "$rc" -eq 0 ]; then
        printf 'fuzz_%s: ok, %s runs in %s s, %s exec/s, coverage %s, corpus %s\n' "$t" \
            "${execs:-?}" "$seconds" "${speed:-?}" "${cov:-?}" "$(ls "$work/corpus" | wc -l)"
    else
        failed=1
        input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
        printf 'fuzz_%s: FAILED (exit %s) after %s runs; input: %s; log: %s\n' "$t" "$rc" \
            "${execs:-?}" "${input:-none}" "$log"
        grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|broken:' "$log" || true
    fi
done
exit $failed
