#!/usr/bin/env bash
# Installs the dependencies and the test rig, builds everything with AddressSanitizer
# and UndefinedBehaviorSanitizer (warnings are errors) and runs every test with ctest,
# several at once (scripts/lib/ctest-run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/ctest-run.sh
scripts/install-deps.sh --test
# Line tables only (-g1): the sanitizers' reports still name file and line, and the
# compiler writes a third less.
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSONIVANE_SANITIZE=ON -DSONIVANE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
cmake --build build/asan -j"$(nproc)"
# The fuzz targets too, here where nothing keeps time; ctest's fuzz run (tests/fuzz/run.sh,
# the same configuration) then finds them built and only runs them.
if command -v clang++-14 >/dev/null && command -v clang-14 >/dev/null; then
  mkdir -p build/asan/fuzz
  { cmake -S tests/fuzz -B build/asan/fuzz -DCMAKE_C_COMPILER=clang-14 \
      -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE= &&
      cmake --build build/asan/fuzz -j"$(nproc)" -- --no-print-directory; } \
    >build/asan/fuzz/prebuild.log 2>&1 || { cat build/asan/fuzz/prebuild.log >&2; exit 1; }
fi
cd build/asan
start=$SECONDS
status=0
run_ctest --output-junit ctest-results.xml "$@" || status=$?
../../scripts/slowest-tests.sh ctest-results.xml 15
echo "ctest took $((SECONDS - start)) s"
exit "$status"
