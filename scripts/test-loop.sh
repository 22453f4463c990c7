#!/usr/bin/env bash
# Runs the test command's ctest N times in a row on the build that scripts/test.sh made,
# with the same parallelism, and prints the count of runs and of failed runs, and each
# test that failed with how often: so that running side by side is seen to bring no
# flaky test.
#   scripts/test-loop.sh N [ctest arguments...]
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ctest-run.sh
runs=${1:?usage: scripts/test-loop.sh N [ctest arguments...]}
shift
cd build/asan || { echo "no build/asan: run scripts/test.sh first" >&2; exit 2; }
failed_runs=0
: >test-loop-failures.txt
for ((i = 1; i <= runs; i++)); do
  start=$SECONDS
  status=0
  run_ctest --output-junit "test-loop-$i.xml" "$@" >"test-loop-$i.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    grep -o '<testcase [^>]*status="fail"[^>]*>' "test-loop-$i.xml" |
      sed -E 's/.*name="([^"]*)".*/\1/' >>test-loop-failures.txt
  fi
  echo "run $i of $runs: $([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
    "in $((SECONDS - start)) s (log: build/asan/test-loop-$i.log)"
done
echo "runs: $runs, failed runs: $failed_runs"
if [ -s test-loop-failures.txt ]; then
  echo "failed tests (times failed):"
  sort test-loop-failures.txt | uniq -c | sort -rn
fi
[ "$failed_runs" -eq 0 ]
