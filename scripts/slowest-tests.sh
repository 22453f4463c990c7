#!/usr/bin/env bash
# Prints the slowest tests of a ctest run and the run's total, from ctest's JUnit file,
# so that the next slow test is seen when it comes.
#   scripts/slowest-tests.sh JUNIT_XML [COUNT]
set -euo pipefail
xml=$1
count=${2:-15}
[ -r "$xml" ] || { echo "no test results in $xml" >&2; exit 0; }
# One <testcase name="..." ... time="..."> per test; names are ctest's, free of quotes.
# The last line repeats ctest's count, since these lines come after ctest's own summary.
grep -o '<testcase [^>]*>' "$xml" |
  sed -E 's/.*name="([^"]*)".*time="([^"]*)" status="([^"]*)".*/\2 \3 \1/' |
  sort -rn -k1,1 |
  awk -v n="$count" '
    { total += $1; if ($2 == "fail") failed++; else if ($2 == "run") passed++; else skipped++
      if (NR <= n) lines[NR] = sprintf("%8.1f s  %s", $1, $3) }
    END {
      printf "Slowest %d of %d tests:\n", (NR < n ? NR : n), NR
      for (i = 1; i <= n && i <= NR; i++) print lines[i]
      printf "Sum of all test times: %.1f s\n", total
      printf "ctest: %d passed, %d failed, %d skipped\n", passed, failed, skipped
    }'
