#!/usr/bin/env bash
# Runs every test and check: natively on x86-64, on AArch64 under qemu-aarch64, under
# AddressSanitizer with UndefinedBehaviorSanitizer, under ThreadSanitizer, the coverage
# build with its report, and clang-tidy with cppcheck. Installs what is missing first.
# Every part runs even when one before it failed; the command fails if any did.
# Usage: tools/test.sh [PART...], parts x86_64 aarch64 sanitize tsan coverage static (all
# when none is named). The tests labelled large are left out: see README.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
jobs=$(nproc)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(x86_64 aarch64 sanitize tsan coverage static)

run_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}

failed=()
for part in "${parts[@]}"; do
  echo "== $part"
  started=$SECONDS
  case $part in
    x86_64 | aarch64 | sanitize | tsan) run_preset "$part" || failed+=("$part") ;;
    coverage) tools/coverage.sh || failed+=("$part") ;;
    static) tools/static-checks.sh || failed+=("$part") ;;
    *) echo "no part called $part" && failed+=("$part") ;;
  esac
  echo "== $part took $((SECONDS - started)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed."
