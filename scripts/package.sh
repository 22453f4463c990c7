#!/usr/bin/env bash
# Builds the Debian package sonivane_<version>_<arch>.deb from a release build with
# CPack (Depends computed by dpkg-shlibdeps) and checks it with lintian.
#   scripts/package.sh [OUTPUT_DIR]      (default: build/package)
# Install it with: sudo apt-get install ./build/package/sonivane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/package}")
scripts/install-deps.sh --package
cmake -S . -B build/package-release -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF \
  -DSONIVANE_BENCH=OFF
cmake --build build/package-release -j"$(nproc)"
mkdir -p "$out"
rm -f "$out"/sonivane_*.deb
(cd build/package-release && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/sonivane_*.deb)
echo
dpkg-deb --field "$deb"
echo
echo "lintian:"
# Errors fail the script; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$deb" && echo "no errors"
echo
echo "built $deb"
