#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR and checks what lands there.
#   check-install.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1 ID=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/expected-files.sh"
for tool in desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing (scripts/install-deps.sh --test)"; exit 77; }
done
dest=$(mktemp -d /tmp/sonivane-destdir.XXXXXX)
trap 'rm -rf "$dest"' EXIT

# An unusual prefix: nothing may be bound to /usr.
prefix=/opt/sonivane-test
DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" >/dev/null
root="$dest$prefix"

actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
if [ "$actual" != "$(expected_files)" ]; then
  echo "installed files differ from the expected ones:"
  diff <(expected_files) <(echo "$actual") || true
  exit 1
fi
[ -x "$root/bin/sonivane" ] || { echo "bin/sonivane is not executable"; exit 1; }
[ -z "$(find "$dest" -path "$dest$prefix" -prune -o -type f -print)" ] || {
  echo "files outside the prefix:"; find "$dest" -path "$dest$prefix" -prune -o -type f -print; exit 1; }

desktop-file-validate "$root/share/applications/$ID.desktop"
grep -qx "Exec=sonivane %F" "$root/share/applications/$ID.desktop"
grep -qx "Icon=$ID" "$root/share/applications/$ID.desktop"
grep -qx "MimeType=inode/directory;audio/x-wav;audio/wav;audio/mpeg;" "$root/share/applications/$ID.desktop"
grep -qx "Categories=AudioVideo;Audio;Player;" "$root/share/applications/$ID.desktop"
# Fails on errors and warnings; notes are listed.
appstreamcli validate --no-net "$root/share/metainfo/$ID.metainfo.xml"

# The PNGs are the sizes their folders say.
for size in 48 256; do
  file "$root/share/icons/hicolor/${size}x${size}/apps/$ID.png" | grep -q "PNG image data, $size x $size" || {
    echo "icon ${size}x${size} has the wrong size"; exit 1; }
done

# The man page renders without warnings and names the options and the settings file.
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/sonivane.1" 2>&1 >/dev/null || true)
[ -z "$man_warnings" ] || { echo "man page warnings: $man_warnings"; exit 1; }
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/share/man/man1/sonivane.1" 2>/dev/null | col -b)
for word in "sonivane [FOLDER | FILE...]" --help --version KEYS XDG_CONFIG_HOME/sonivane/Sonivane.ini \
            QT_LOGGING_RULES SIGTERM; do
  grep -qF -- "$word" <<<"$man_text" || { echo "man page lacks $word"; exit 1; }
done

# The installed program answers with the project's version, also without a display.
version=$(sed -n 's/^#define SONIVANE_VERSION "\(.*\)"$/\1/p' "$build/src/generated/version/Version.h")
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/sonivane" --version)
[ "$out" = "sonivane $version" ] || { echo "--version printed '$out', expected 'sonivane $version'"; exit 1; }
grep -q "<release version=\"$version\"" "$root/share/metainfo/$ID.metainfo.xml"
grep -q "\"Sonivane $version\"" "$root/share/man/man1/sonivane.1"
echo "install into DESTDIR: all files present and valid"
