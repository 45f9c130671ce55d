#!/usr/bin/env bash
# Runs check_shared_object.sh on FILE and expects its verdict: given a MESSAGE, a
# non-zero exit with that failure among those it prints; given none, a pass.
# Usage: expect_verdict.sh CHECK_SCRIPT FILE BINUTILS_PREFIX [MESSAGE]
set -u
check=$1 file=$2 prefix=$3 message=${4:-}
output=$(bash "$check" "$file" "$prefix")
status=$?
echo "$output"
if [ -z "$message" ]; then
  [ "$status" -eq 0 ] || { echo "expected $file to pass"; exit 1; }
else
  [ "$status" -ne 0 ] || { echo "expected $file to be turned down"; exit 1; }
  grep -qF -- "FAIL: $message" <<<"$output" || { echo "expected the failure: $message"; exit 1; }
fi
