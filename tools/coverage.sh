#!/usr/bin/env bash
# Builds the coverage preset, runs its tests from zeroed counters and reports the line
# and branch coverage of host/, plugin/ and codecs/: the summary and the untaken branches
# here, the details in build/coverage/report/ (index.html, lines.txt, branches.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset coverage >/dev/null
cmake --build --preset coverage -j "$jobs"
find build/coverage -name '*.gcda' -delete
status=0
ctest --preset coverage -j "$jobs" || status=$?

report=build/coverage/report
rm -rf "$report"
mkdir -p "$report"
# Counters from build/coverage only: other builds in build/ may hold stale ones. The
# twins fixed to the scalar code are left out: the same sources, built with another
# definition, whose counters gcovr cannot merge with the shipped ones'.
sources=(--root . --object-directory build/coverage --filter 'host/' --filter 'plugin/' --filter 'codecs/'
         --exclude-directories '.*Scalar\.dir.*'
         --exclude-unreachable-branches --exclude-throw-branches build/coverage)
gcovr "${sources[@]}" --html-details "$report/index.html" --txt "$report/lines.txt" --print-summary
gcovr "${sources[@]}" --branches --txt "$report/branches.txt"
cat "$report/branches.txt"
echo "Coverage report: $report/index.html"
exit "$status"
