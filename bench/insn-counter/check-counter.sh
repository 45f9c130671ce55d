#!/usr/bin/env bash
# The counter counts each instruction every time it runs, not once per translation:
# KnownLoop runs 2000 more instructions for each argument it is given.
# Usage: check-counter.sh COUNTER KNOWN_LOOP
set -euo pipefail
counter=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  qemu-aarch64 -plugin "$counter,outfile=$work/count" "$program" "$@"
  cat "$work/count"
}
none=$(count) one=$(count a) two=$(count a b)
echo "instructions with 0, 1, 2 arguments: $none $one $two"
[ $((one - none)) -eq 2000 ] && [ $((two - one)) -eq 2000 ]
