#!/usr/bin/env bash
# Builds the plug-in for both architectures: build/aarch64/TextCodecs.so (the
# delivery) and build/x86_64/TextCodecs.so, installing what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
jobs=$(nproc)
for preset in aarch64 x86_64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
file build/aarch64/TextCodecs.so build/x86_64/TextCodecs.so 2>/dev/null || ls -l build/*/TextCodecs.so
