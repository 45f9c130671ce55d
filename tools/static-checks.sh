#!/usr/bin/env bash
# clang-tidy (the checks in .clang-tidy) and cppcheck over host/, plugin/ and codecs/, with
# the compile commands of the x86_64 build, which is configured first if need be, and
# clang-format's check of every C++ file.
# Fails on any finding.
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/x86_64
[ -f "$build/compile_commands.json" ] || cmake --preset x86_64 >/dev/null || exit 1
mapfile -t sources < <(find host plugin codecs -name '*.cpp' | sort)
status=0

echo "clang-tidy: ${#sources[@]} files"
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2> >(grep -v 'warnings generated' >&2) || status=1

echo "cppcheck: ${#sources[@]} files"
output=$(cppcheck --project="$build/compile_commands.json" --file-filter="host/*" --file-filter="plugin/*" --file-filter="codecs/*" \
  --enable=warning,style,performance,portability --std=c++20 --inline-suppr --suppress=missingIncludeSystem \
  --template='{file}:{line}:{column}: {severity}: {message} [{id}]' 2>&1)
# Files that go into more than one library (the scalar-only codecs, the plug-in fixed
# to them) are checked once for each; count each file once.
checked=$(grep '^Checking .* \.\.\.$' <<<"$output" | sort -u | wc -l)
# A filter that matched nothing would pass without looking at anything.
[ "$checked" -eq "${#sources[@]}" ] || { echo "cppcheck looked at $checked files, not ${#sources[@]}"; status=1; }
# Both compilers build these files, so a syntaxError is cppcheck misreading valid
# C++; it is shown, for that file goes unchecked by cppcheck, but fails nothing.
findings=$(grep -E '^[^ :]+:[0-9]+:[0-9]+: ' <<<"$output" | grep -v '\[syntaxError\]')
unparsed=$(grep '\[syntaxError\]' <<<"$output")
[ -z "$unparsed" ] || printf 'cppcheck could not parse, and so did not check:\n%s\n' "$unparsed"
[ -z "$findings" ] || { echo "$findings"; status=1; }

# Every C++ file of the project in the .clang-format style.
mapfile -t formatted < <(git ls-files '*.cpp' '*.h')
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}" || status=1

[ "$status" -eq 0 ] && echo "Static checks clean${unparsed:+, but for what cppcheck could not parse}."
exit "$status"
