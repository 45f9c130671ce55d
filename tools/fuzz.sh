#!/usr/bin/env bash
# Builds the libFuzzer targets in build/fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them all at once, or those named, for the given
# number of seconds (default 60). Each starts from its committed corpus in fuzz/corpus/ and
# writes what it finds to build/fuzz/corpus-work/<target>/, crashes to
# build/fuzz/findings/<target>/; nothing goes into git by itself. To keep a finding,
# minimise it (the target with -minimize_crash=1 -runs=10000 FILE) and copy it into
# the target's corpus. Fuzzing on AArch64, under qemu: tools/fuzz-aarch64.sh.
# Usage: tools/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
tools/install-dependencies.sh clang++:clang llvm-symbolizer:llvm \
  /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DTEXTCODECS_SANITIZE=ON -DTEXTCODECS_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target fuzz-targets

targets=(EncodeBase64Fuzz DecodeBase64Fuzz EncodeQuotedPrintableFuzz DecodeQuotedPrintableFuzz
         EncodeURLComponentFuzz DecodeURLComponentFuzz LoadPathFuzz
         EncodeBase64CodecFuzz DecodeBase64CodecFuzz EncodeQuotedPrintableCodecFuzz
         DecodeQuotedPrintableCodecFuzz EncodeURLComponentCodecFuzz DecodeURLComponentCodecFuzz)
[ $# -gt 1 ] && targets=("${@:2}")
pids=()
for target in "${targets[@]}"; do
  work=build/fuzz/corpus-work/$target findings=build/fuzz/findings/$target
  mkdir -p "$work" "$findings"
  # The codecs allocate nothing, so the in-process targets' heap is the checks' own:
  # no allocation stacks and no quarantine, which would cost most of a short run.
  asan_options=${ASAN_OPTIONS:-}
  [[ $target == *CodecFuzz ]] && asan_options=malloc_context_size=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0
  # The in-process targets take inputs long enough to span the kernels' 2 KiB chunks.
  max_len=2048
  [[ $target == *CodecFuzz ]] && max_len=4096
  # The first directory takes new inputs; the committed corpus is only read.
  ASAN_OPTIONS=$asan_options build/fuzz/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done
echo "Fuzzing ${#targets[@]} targets for $seconds s; logs in build/fuzz/<target>.log"

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done
for target in "${targets[@]}"; do
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build/fuzz/$target.log" | tail -1)
  echo "$target: ${executions:-?} executions (${rate:-?} a second), $(find "build/fuzz/corpus-work/$target" -type f | wc -l) inputs in its work corpus"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FINDINGS in: ${failed[*]} (see build/fuzz/<target>.log and build/fuzz/findings/)"
  exit 1
fi
echo "No findings."
