#!/usr/bin/env bash
# Installs the Debian packages of the named sets, each adding to the ones before:
#   run    building and running the program
#   test   the tests, the sanitizers' symbolizer and the fuzzers (clang)
#   bench  the benchmarks and the tools they compare against
# Prints only to standard error, so that a caller's standard output stays its own.
set -euo pipefail
exec >&2

declare -A sets=(
  # fonts-freefont-ttf draws the control pictures that stand for control characters in names.
  [run]="g++ cmake ninja-build pkg-config
    libicu-dev libfmt-dev zlib1g-dev libdeflate-dev libre2-dev libssl-dev libxxhash-dev nlohmann-json3-dev
    qt6-base-dev qt6-svg-dev libgl-dev xdg-utils fonts-freefont-ttf"
  # The test build compiles the benchmarks too, so that a change that breaks one fails the tests.
  [test]="libgtest-dev libgmock-dev libbenchmark-dev libx11-dev
    ntfs-3g fuse3 e2fsprogs
    python3 xvfb xauth dbus at-spi2-core xdotool imagemagick python3-xlib python3-gi gir1.2-atspi-2.0 tidy chromium
    clang-16 libclang-rt-16-dev llvm-16"
  [bench]="libbenchmark-dev libx11-dev xvfb xauth pigz gdu ncdu fdupes jdupes rdfind"
)

packages=()
for s in "$@"; do
  [[ -n ${sets[$s]:-} ]] || { echo "deps.sh: no package set named '$s'"; exit 2; }
  read -r -d '' -a more <<<"${sets[$s]}" || true
  packages+=("${more[@]}")
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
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
