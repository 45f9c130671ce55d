#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) and cppcheck over host/, plugin/ and codecs/,
# each file with the compile commands of a build that compiles it (the x86_64 build
# for everything but the NEON kernels, the aarch64 build for those; each configured
# first); a clang build of the plug-in; clang-format's check of every C++ file.
# Fails on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

# check_with BUILD_PRESET FILE... : clang-tidy and cppcheck over FILEs with that build's commands.
check_with() {
  local build=build/$1
  shift
  local sources=("$@")
  # Configured anew each time: the compile commands must list every file there is now.
  cmake --preset "${build#build/}" >/dev/null || return 1
  local result=0

  echo "clang-tidy ($build): ${#sources[@]} files"
  printf '%s\n' "${sources[@]}" |
    xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2) || result=1

  echo "cppcheck ($build): ${#sources[@]} files"
  local filters=()
  for source in "${sources[@]}"; do filters+=(--file-filter="$source"); done
  local output
  output=$(cppcheck --project="$build/compile_commands.json" "${filters[@]}" \
    --enable=warning,style,performance,portability --std=c++20 --inline-suppr --suppress=missingIncludeSystem \
    --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1)
  # Files that go into more than one library (the scalar-only codecs, the plug-in fixed
  # to them) are checked once for each; count each file once.
  local checked
  checked=$(grep '^Checking .* \.\.\.$' <<<"$output" | sort -u | wc -l)
  # A filter that matched nothing would pass without looking at anything.
  [ "$checked" -eq "${#sources[@]}" ] || { echo "cppcheck looked at $checked files, not ${#sources[@]}"; result=1; }
  # Both compilers build these files, so a syntaxError is cppcheck misreading valid
  # C++; it is shown, for that file goes unchecked by cppcheck, but fails nothing.
  local findings unparsed
  findings=$(grep -E '^[^ :]+:[0-9]+:[0-9]+: ' <<<"$output" | grep -v '\[syntaxError\]')
  unparsed=$(grep '\[syntaxError\]' <<<"$output")
  [ -z "$unparsed" ] || printf 'cppcheck could not parse, and so did not check:\n%s\n' "$unparsed"
  [ -z "$findings" ] || { echo "$findings"; result=1; }
  return $result
}

mapfile -t baseline < <(find host plugin codecs -name '*.cpp' -not -path 'codecs/neon/*' | sort)
mapfile -t neon < <(find codecs/neon -name '*.cpp' | sort)
check_with x86_64 "${baseline[@]}" || status=1
[ ${#neon[@]} -eq 0 ] || check_with aarch64 "${neon[@]}" || status=1

# The plug-in builds warning-free (-Werror) with clang as with gcc.
echo "clang build of the plug-in"
if ! clang_log=$(CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DTEXTCODECS_TESTS=OFF 2>&1 &&
  cmake --build build/clang -j "$jobs" --target TextCodecs 2>&1); then
  grep -E 'error|warning' <<<"$clang_log" | head -20
  status=1
fi

# Every C++ file of the project in the .clang-format style.
mapfile -t formatted < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}" || status=1

[ "$status" -eq 0 ] && echo "Static checks clean."
exit "$status"
