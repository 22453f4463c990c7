#!/usr/bin/env bash
# Installs the dependencies, builds Sonivane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF -DSONIVANE_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target sonivane
exec build/release/sonivane "$@"
