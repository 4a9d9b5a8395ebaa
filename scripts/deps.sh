#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Prints only to standard error, so that a caller's standard output stays its own.
set -euo pipefail
exec >&2

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libfmt-dev zlib1g-dev libdeflate-dev libre2-dev libssl-dev
  libxxhash-dev nlohmann-json3-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  ntfs-3g fuse3 e2fsprogs xvfb xauth dbus dbus-x11 xdg-utils
  xdotool imagemagick python3-xlib libx11-dev at-spi2-core python3-gi gir1.2-atspi-2.0
  clang-16 libclang-rt-16-dev llvm-16 pigz
  gdu ncdu fdupes jdupes rdfind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

needroot() {
  echo "missing packages; install them as root with: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
  exit 1
}

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  command -v sudo >/dev/null || needroot
  sudo apt-get update -q || needroot
  sudo apt-get install -y -q --no-install-recommends "${missing[@]}" || needroot
fi
