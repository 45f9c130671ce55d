#!/usr/bin/env bash
# Runs every test: natively on x86-64, on AArch64 under qemu-aarch64, and natively
# under AddressSanitizer and UndefinedBehaviorSanitizer. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
jobs=$(nproc)
failed=()
for preset in x86_64 aarch64 sanitize; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" || failed+=("$preset")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test runs passed."
