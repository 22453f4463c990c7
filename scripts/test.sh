#!/usr/bin/env bash
# Installs the dependencies and the test rig, builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings are errors) and runs every test with ctest,
# several at once (scripts/lib/ctest-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ctest-run.sh
scripts/install-deps.sh --test
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSONIVANE_SANITIZE=ON -DSONIVANE_WERROR=ON
cmake --build build/asan -j"$(nproc)"
cd build/asan
start=$SECONDS
status=0
run_ctest --output-junit ctest-results.xml "$@" || status=$?
../../scripts/slowest-tests.sh ctest-results.xml 15
echo "ctest took $((SECONDS - start)) s"
exit "$status"
