#!/usr/bin/env bash
# The benchmark in one command: every operation through the stand-in host in lean mode,
# beside memcpy of the same input and the peer libraries on x86-64, and the AArch64
# instructions per byte counted under qemu-aarch64. Installs what is missing, builds
# build/bench/x86_64 and build/bench/aarch64 (the benchmark only), prints one table and
# writes build/bench/results.json. Extra arguments go to the timing run (--passes N,
# --rounds N, --only TEXT); with --only TEXT, only the workloads whose id contains TEXT
# are counted and timed. Time it on a machine as idle as can be had: the ratios to memcpy are
# steadier than the absolute figures, but a busy shared cache still moves them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh pkg-config:pkg-config \
  /usr/include/openssl/evp.h:libssl-dev \
  /usr/include/glib-2.0/glib.h:libglib2.0-dev \
  /usr/include/gmime-3.0/gmime/gmime.h:libgmime-3.0-dev \
  /usr/include/x86_64-linux-gnu/curl/curl.h:libcurl4-openssl-dev
jobs=6
out=build/bench
for preset in x86_64 aarch64; do
  cmake --preset "$preset" -B "$out/$preset" -DTEXTCODECS_BENCH=ON >/dev/null
done
cmake --build "$out/x86_64" -j "$jobs" --target TextCodecsBench InsnCounter KnownLoop >/dev/null
cmake --build "$out/aarch64" -j "$jobs" --target TextCodecsBench >/dev/null
native=$out/x86_64/bench/TextCodecsBench
cross=$out/aarch64/bench/TextCodecsBench
counter=$PWD/$out/x86_64/bench/libInsnCounter.so

ctest --test-dir "$out/x86_64" -R '^InsnCounter\.' --output-on-failure >"$out/counter-check.log" ||
  { cat "$out/counter-check.log"; exit 1; }

# Each workload counted twice, with its calls and with none, the same set-up in both.
work=$out/counts
rm -rf "$work"
mkdir -p "$work"
only=
for ((i = 1; i < $#; i++)); do
  if [ "${!i}" = --only ]; then
    next=$((i + 1))
    only=${!next}
  fi
done
mapfile -t workloads < <("$native" list | grep -F -- "$only")
echo "Counting AArch64 instructions: ${#workloads[@]} workloads under qemu-aarch64"
for line in "${workloads[@]}"; do
  read -r id calls <<<"$line"
  for n in "$calls" 0; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    # A run that fails still counts up to its exit: its figure is dropped.
    (qemu-aarch64 -L /usr/aarch64-linux-gnu -plugin "$counter,outfile=$work/$id.$n" "$cross" count "$id" "$n" ||
      rm -f "$work/$id.$n") &
  done
done
wait
counts=$out/aarch64-counts.txt
: >"$counts"
for line in "${workloads[@]}"; do
  read -r id calls <<<"$line"
  if [ -s "$work/$id.$calls" ] && [ -s "$work/$id.0" ]; then
    echo "$id $calls $(cat "$work/$id.$calls") $(cat "$work/$id.0")" >>"$counts"
  else
    echo "no instruction count for $id"
  fi
done

echo "Timing on x86-64 ($(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"
"$native" --counts "$counts" --json "$out/results.json" "$@" | tee "$out/table.md"
echo "Results: $out/results.json"
