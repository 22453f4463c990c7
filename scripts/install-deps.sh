#!/usr/bin/env bash
# Installs what Sonivane needs on Debian 12. Safe to run again.
#   scripts/install-deps.sh          build and run dependencies
#   scripts/install-deps.sh --test   plus the test rigs (PulseAudio, PipeWire; sound tools)
#   scripts/install-deps.sh --bench  plus the tools the benchmark scripts compare against
#   scripts/install-deps.sh --package  plus what scripts/package.sh needs (CPack's DEB, lintian)
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libsndfile1-dev libmpg123-dev libasound2-dev libasound2-plugins libpulse-dev
  libsimpleini-dev libsqlite3-dev libfontconfig-dev
  fonts-dejavu-core qt6-wayland
)
# libfuse3-dev without the fuse3 tools: fuse3 replaces fuse, which exfat-fuse needs; the
# tests run as root, where libfuse3 mounts without fusermount3.
for arg in "$@"; do
  case "$arg" in
    --test) packages+=(googletest libgtest-dev libbenchmark-dev pulseaudio pulseaudio-utils sox lame
                       pipewire pipewire-pulse wireplumber pipewire-bin dbus
                       flac vorbis-tools opus-tools sqlite3
                       exfatprogs exfat-fuse dosfstools btrfs-progs libfuse3-dev libxkbcommon-dev xkb-data
                       xvfb xdotool x11-utils imagemagick clang-14 libclang-rt-14-dev
                       sway grim wtype jq libwayland-dev
                       desktop-file-utils appstream man-db bsdextrautils file librsvg2-bin
                       dpkg-dev lintian) ;;
    --package) packages+=(dpkg-dev lintian file) ;;
    --bench) packages+=(pulseaudio pulseaudio-utils sox lame flac alsa-utils mpv ffmpeg hyperfine) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
