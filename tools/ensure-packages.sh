#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need when run as
# root; otherwise names the one apt-get line that is missing and fails.
#
#   tools/ensure-packages.sh [--build] [PACKAGE...]
#
# --build: only what building the four programs needs (the compiler, CMake
# and the terminfo library), as make demo builds them; the PACKAGEs too.
set -euo pipefail
build=(cmake make g++ pkg-config libncurses-dev)
tests=(libgtest-dev libgmock-dev libvterm-dev libbenchmark-dev libc-bin
       dpkg-dev file lintian man-db xvfb xterm xdotool fonts-dejavu-core systemd)
if [ "${1:-}" = --build ]; then
  shift
  packages=("${build[@]}" "$@")
else
  packages=("${build[@]}" "${tests[@]}" "$@")
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${missing[@]}" ||
    { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; }
else
  echo "Missing packages; run: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
