#!/usr/bin/env bash
# Installs with apt-get whatever the build and the tests need and this machine lacks.
set -euo pipefail

packages=()
need() {  # need COMMAND-OR-PATH PACKAGE
  if [[ $1 == /* ]]; then [ -e "$1" ] || packages+=("$2"); else command -v "$1" >/dev/null || packages+=("$2"); fi
}
need cmake cmake
need g++ g++
need aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need aarch64-linux-gnu-readelf binutils-aarch64-linux-gnu
need qemu-aarch64 qemu-user
need readelf binutils
need /usr/src/googletest/CMakeLists.txt googletest
# The static checks and the coverage report.
need clang clang
need clang-tidy clang-tidy
need cppcheck cppcheck
need gcovr gcovr
need clang-format clang-format
for extra in "$@"; do need "${extra%%:*}" "${extra#*:}"; done

if [ ${#packages[@]} -gt 0 ]; then
  echo "Installing: ${packages[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${packages[@]}" >/dev/null
fi
