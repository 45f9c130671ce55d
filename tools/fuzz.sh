#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them all at once, or those named, for the given
# number of seconds (default 60). Each starts from its committed corpus in fuzz/corpus/
# and writes what it finds to <build>/corpus-work/<target>/, crashes to
# <build>/findings/<target>/; nothing goes into git by itself. To keep a finding,
# minimise it (the target with -minimize_crash=1 -runs=10000 FILE) and copy it into the
# target's corpus. Fuzzing on AArch64, under qemu: tools/fuzz-aarch64.sh.
#
# Two builds, both with clang:
#   (default)  build/fuzz: every target, under AddressSanitizer and
#              UndefinedBehaviorSanitizer, inputs up to 2 KiB (4 KiB in-process).
#   --short    build/fuzz-short: the in-process targets on inputs of up to 16 bytes, as
#              fast as they go. No sanitizer: the guarded regions still fault on any
#              byte read or written too far and the asserts stay in. The codecs count
#              basic blocks, not edges; libFuzzer counts them without hit counts, and
#              schedules and keeps inputs without its entropic weights and without
#              shrinking them: on inputs this short these cost more of a run than the
#              codecs do, and finer guidance buys little.
# Usage: tools/fuzz.sh [--short] [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
short=false
if [ "${1:-}" = --short ]; then
  short=true
  shift
fi
seconds=${1:-60}
tools/install-dependencies.sh clang++:clang llvm-symbolizer:llvm \
  /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev

build=build/fuzz
sanitize=ON
blocks=OFF
optimize="-O1 -g"
if $short; then
  build=build/fuzz-short
  sanitize=OFF
  blocks=ON
  optimize="-O2 -g"
fi
codec_targets=(EncodeBase64CodecFuzz DecodeBase64CodecFuzz EncodeQuotedPrintableCodecFuzz
               DecodeQuotedPrintableCodecFuzz EncodeURLComponentCodecFuzz DecodeURLComponentCodecFuzz)
targets=(EncodeBase64Fuzz DecodeBase64Fuzz EncodeQuotedPrintableFuzz DecodeQuotedPrintableFuzz
         EncodeURLComponentFuzz DecodeURLComponentFuzz LoadPathFuzz "${codec_targets[@]}")
$short && targets=("${codec_targets[@]}")
[ $# -gt 1 ] && targets=("${@:2}")
if $short; then
  for target in "${targets[@]}"; do
    [[ $target == *CodecFuzz ]] || { echo "--short runs the in-process targets only, not $target"; exit 2; }
  done
fi

# Only the targets that run are built.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimize" -DTEXTCODECS_SANITIZE="$sanitize" -DTEXTCODECS_FUZZ=ON \
  -DTEXTCODECS_FUZZ_BLOCKS="$blocks" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

pids=()
for target in "${targets[@]}"; do
  work=$build/corpus-work/$target findings=$build/findings/$target
  mkdir -p "$work" "$findings"
  # The codecs allocate nothing, so the in-process targets' heap is the checks' own:
  # no allocation stacks and no quarantine, which would cost most of a short run.
  asan_options=${ASAN_OPTIONS:-}
  [[ $target == *CodecFuzz ]] && asan_options=malloc_context_size=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0
  # The in-process targets take inputs long enough to span the kernels' 2 KiB chunks.
  options=(-max_len=2048)
  [[ $target == *CodecFuzz ]] && options=(-max_len=4096)
  $short && options=(-max_len=16 -use_counters=0 -entropic=0 -reduce_inputs=0)
  # The first directory takes new inputs; the committed corpus is only read.
  ASAN_OPTIONS=$asan_options $build/fuzz/$target -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  pids+=($!)
done
echo "Fuzzing ${#targets[@]} targets for $seconds s; logs in $build/<target>.log"

failed=()
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || failed+=("${targets[$i]}")
done
for target in "${targets[@]}"; do
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$target.log" | tail -1)
  echo "$target: ${executions:-?} executions (${rate:-?} a second), $(find "$build/corpus-work/$target" -type f | wc -l) inputs in its work corpus"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "FINDINGS in: ${failed[*]} (see $build/<target>.log and $build/findings/)"
  exit 1
fi
echo "No findings."
