#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libfmt-dev zlib1g-dev libdeflate-dev libre2-dev libssl-dev
  libxxhash-dev nlohmann-json3-dev
  qt6-base-dev qt6-svg-dev libqt6svg6-dev libgl-dev
  ntfs-3g fuse3 e2fsprogs xvfb xauth dbus dbus-x11 xdg-utils
  clang-16 libclang-rt-16-dev pigz
  gdu ncdu fdupes jdupes rdfind
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
