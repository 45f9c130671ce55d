#!/usr/bin/env bash
# Differential fuzzing on AArch64, under qemu-aarch64: builds the aarch64 preset's
# random-input drivers (each in-process codec target linked with fuzz/RandomMain.cpp)
# and runs them all at once for the given number of seconds (default 600), each from
# its committed corpus, so that the NEON kernels meet the scalar code and the reference
# codecs on inputs no test lists. Not part of tools/test.sh. An input that breaks an
# invariant is saved as build/aarch64/fuzz-random/<target>/random-crash-<pid>; the
# target's replay binary (build/aarch64/fuzz/<target>, under qemu) runs it again.
# Usage: tools/fuzz-aarch64.sh [SECONDS [SEED]]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-600}
seed=${2:-$RANDOM}
tools/install-dependencies.sh

targets=(EncodeBase64CodecFuzz DecodeBase64CodecFuzz EncodeQuotedPrintableCodecFuzz
         DecodeQuotedPrintableCodecFuzz EncodeURLComponentCodecFuzz DecodeURLComponentCodecFuzz)
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64 -j 6 --target "${targets[@]/%/Random}"

pids=()
for target in "${targets[@]}"; do
  work=build/aarch64/fuzz-random/$target
  mkdir -p "$work"
  (cd "$work" && exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$root/build/aarch64/fuzz/${target}Random" \
     "$seconds" "$seed" "$root/fuzz/corpus/$target") >"$work/log" 2>&1 &
  pids+=($!)
done
echo "Fuzzing ${#targets[@]} targets under qemu-aarch64 for $seconds s, seed $seed; logs in build/aarch64/fuzz-random/<target>/log"

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done
for target in "${targets[@]}"; do
  echo "$target: $(tail -1 "build/aarch64/fuzz-random/$target/log")"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FINDINGS in: ${failed[*]} (see build/aarch64/fuzz-random/<target>/)"
  exit 1
fi
echo "No findings."
