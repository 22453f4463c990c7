#!/usr/bin/env bash
# Packs the build tree with CPack's DEB generator and checks the package: the same
# files as an install, Depends computed from the binary, no lintian errors.
#   check-deb.sh BUILD_DIR APP_ID
# (scripts/package.sh makes the release package the same way from a release build.)
set -euo pipefail
build=$1 ID=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected-files.sh"
for tool in dpkg-shlibdeps dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing (scripts/install-deps.sh --test)"; exit 77; }
done
out=$(mktemp -d /tmp/sonivane-deb.XXXXXX)
trap 'rm -rf "$out"' EXIT

# gzip packs the test build's large binary several times faster than xz.
(cd "$build" && cpack -G DEB -B "$out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$out/cpack.log" 2>&1) || {
  cat "$out/cpack.log"; exit 1; }
shopt -s nullglob
debs=("$out"/sonivane_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "expected one sonivane_<version>_<arch>.deb:"; ls "$out"; exit 1; }
deb=${debs[0]}
version=$(sed -n 's/^#define SONIVANE_VERSION "\(.*\)"$/\1/p' "$build/src/generated/version/Version.h")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "sonivane_${version}_${arch}.deb" ] || { echo "named $(basename "$deb")"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]

# The same files as an install under /usr; Debian's man pages are compressed.
listed=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort)
wanted=$(expected_files | sed 's|^share/man/man1/sonivane.1$|share/man/man1/sonivane.1.gz|' | sort)
if [ "$listed" != "$wanted" ]; then
  echo "package files differ from an install's:"; diff <(echo "$wanted") <(echo "$listed") || true; exit 1
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libsndfile1 libmpg123-0 libsqlite3-0 libasound2 libpulse0; do
  echo "$depends" | grep -Eq "(^|, )$lib( |,|$)" || { echo "Depends lacks $lib"; exit 1; }
done

recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for pkg in libasound2-plugins qt6-wayland; do
  echo "$recommends" | grep -Eq "(^|, )$pkg( |,|$)" || { echo "Recommends lacks $pkg"; exit 1; }
done

# Errors fail; warnings are listed.
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$out/lintian.txt"
echo "package $(basename "$deb") checked"
