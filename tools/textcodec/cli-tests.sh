#!/usr/bin/env bash
# textcodec end to end, as a user runs it: cli-tests.sh GROUP, with TOOL, PLUGIN,
# EMULATOR (empty when native), ARCH, BUILD, WORK, BINUTILS and VERSION from CTest.
set -uo pipefail
unset TEXTCODECS_PLUGIN
rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { $EMULATOR "$TOOL" "$@"; }
# grep -q would stop reading early, and pipefail would count the writer's broken pipe.
has() { grep "$@" >/dev/null; }

# Bytes of every value, text with CR LF and trailing space, and a stretch of machine code.
make_sample() {
  # shellcheck disable=SC2059,SC2046
  for _ in 1 2; do printf "$(printf '\\%03o' $(seq 0 255))"; done
  printf 'Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln.pdf\r\nend with space \r\n=.~+%% 100%%\n'
  head -c 70000 "$PLUGIN"
}

round_trips() {
  make_sample >sample
  : >empty
  local encode
  for encode in "base64" "base64 -w 0" "base64 -w 10" "base64 --wrap=4" "qp" "url"; do
    local mode=${encode%% *}
    # shellcheck disable=SC2086
    run $encode sample >encoded || fail "$encode: status $?"
    run "$mode" -d encoded >decoded || fail "$mode -d: status $?"
    cmp -s sample decoded || fail "$encode then $mode -d does not give the input back"
    # shellcheck disable=SC2086
    [ "$(run $encode <empty | wc -c)" -eq 0 ] || fail "$encode of nothing is not empty"
  done
  # Large enough that the tool readies the room for the host's result in huge pages.
  for _ in $(seq 600); do cat sample; done >large
  for mode in base64 qp url; do
    run "$mode" large | run "$mode" -d | cmp -s - large || fail "$mode round trip of $(wc -c <large) bytes"
  done
  # Standard input, named "-" or left out, piped.
  # shellcheck disable=SC2002
  cat sample | run url - | run url -d >decoded && cmp -s sample decoded || fail "url through pipes"
  run qp <sample | run qp --decode - >decoded && cmp -s sample decoded || fail "qp through pipes"
  # Known results, so no mode passes its input through unchanged.
  local input arguments expected
  while IFS='|' read -r input arguments expected; do
    # shellcheck disable=SC2086
    [ "$(printf '%b' "$input" | run $arguments | od -An -c)" = "$(printf '%b' "$expected" | od -An -c)" ] ||
      fail "$arguments of '$input' is not '$expected'"
  done <<'TABLE'
foobar|base64|Zm9vYmFy\r\n
foobar|base64 -w 0|Zm9vYmFy
foobarfoobar|base64 -w 6|Zm9v\r\nYmFy\r\nZm9v\r\nYmFy\r\n
Zm9v\r\nYm Fy|base64 -d|foobar
a b~c.|url|a%20b%7Ec.
a%20b+c%zz|url -d|a b+c\0
a=b.\r\n|qp|a=3Db=2E\r\n
a=3Db=\r\nc|qp -d|a=bc
TABLE
}

# The largest input whose Base64 result fits 2^31 - 1 bytes with line width $1, plus one.
first_base64_too_long() {
  local wrap=$1 limit=2147483647 symbols=$((2147483647 / 4 * 4))
  if [ "$wrap" -ge 4 ]; then
    # Full lines of $wrap symbols and CR LF, then a last line of fewer than $wrap symbols.
    local lines=$((limit / (wrap + 2))) rest
    rest=$(((limit - lines * (wrap + 2)) / 4 * 4))
    symbols=$((lines * wrap + (rest < wrap - 4 ? rest : wrap - 4)))
  fi
  echo $((symbols / 4 * 3 + 1))
}

errors() {
  make_sample >sample
  printf 'plain text\n' >text.txt
  cp "$PLUGIN" other-arch.so && cp "$PLUGIN" riscv.so
  if [ "$ARCH" = x86_64 ]; then
    printf '\xb7\x00' | dd of=other-arch.so bs=1 seek=18 conv=notrunc status=none
    other="is an AArch64 plug-in; this textcodec is for x86-64: run the AArch64 build's textcodec under qemu-aarch64 -L /usr/aarch64-linux-gnu"
  else
    printf '\x3e\x00' | dd of=other-arch.so bs=1 seek=18 conv=notrunc status=none
    other="is an x86-64 plug-in; this textcodec is for AArch64: run the x86-64 build's textcodec on an x86-64 machine"
  fi
  printf '\xf3\x00' | dd of=riscv.so bs=1 seek=18 conv=notrunc status=none
  # Sparse: the tool must turn them down from their length, before reading a byte.
  truncate -s "$(first_base64_too_long 0)" b64-w0-too-long
  truncate -s "$(first_base64_too_long 76)" b64-w76-too-long
  truncate -s 2147483648 two-gib

  local status pattern arguments
  while IFS='|' read -r status pattern arguments; do
    [ -n "$status" ] || continue
    # shellcheck disable=SC2086
    run $arguments <sample >out 2>err
    local got=$?
    [ "$got" -eq "$status" ] || fail "textcodec $arguments: status $got, not $status"
    [ "$(wc -l <err)" -eq 1 ] || fail "textcodec $arguments: not one line of error: $(cat err)"
    grep -qE "^textcodec: .*$pattern" err || fail "textcodec $arguments: said '$(cat err)', not '$pattern'"
    [ ! -s out ] || fail "textcodec $arguments: wrote a result"
  done <<TABLE
1|no/such/file: No such file or directory|base64 no/such/file
1|$WORK: is a directory, not a readable file|url -d $WORK
1|plug-in no/such.so: No such file or directory|--plugin no/such.so base64
1|$WORK/other-arch.so $other|--plugin $WORK/other-arch.so base64
1|riscv.so is a RISC-V plug-in; this textcodec is for|base64 --plugin=riscv.so
1|text.txt is not a plug-in: not an ELF file|qp --plugin text.txt
1|is not a plug-in: it has no entry point ZOKAPluginMain|--plugin $TOOL url
1|its $(first_base64_too_long 0) bytes encode to 2147483648 bytes, more than the 2147483647 bytes|base64 -w 0 b64-w0-too-long
1|its $(first_base64_too_long 76) bytes encode to [0-9]+ bytes, more than the 2147483647 bytes|base64 b64-w76-too-long
1|two-gib: its 2147483648 bytes encode to at least as many, more than the 2147483647|url two-gib
1|two-gib: its 2147483648 bytes encode to at least as many|qp two-gib
2|invalid wrap size 'abc'|base64 -w abc
2|invalid wrap size '--'|base64 -w -- sample
2|invalid wrap size '99999999999'|base64 -w 99999999999
2|invalid wrap size '2147483648'|base64 --wrap=2147483648
2|invalid wrap size '-1'|base64 -w -1
2|option -w needs a number of columns|base64 -w
2|qp takes no option -w: its line lengths are fixed|qp -w 5
2|url takes no option --wrap|url --wrap=5
2|unknown mode 'rot13' \(modes: base64, qp, url\)|rot13
2|no mode given \(modes: base64, qp, url\)|-d
2|extra operand 'two'|base64 one two
2|unknown option '-x'|base64 -x
2|unknown option '--frobnicate'|url --frobnicate
TABLE
  # The environment names the plug-in when --plugin does not.
  TEXTCODECS_PLUGIN=no/such/env.so run base64 sample >/dev/null 2>err
  [ $? -eq 1 ] && grep -q '^textcodec: plug-in no/such/env.so: No such file' err || fail "TEXTCODECS_PLUGIN: $(cat err)"
  run base64 sample >/dev/full 2>err
  [ $? -eq 1 ] && [ "$(wc -l <err)" -eq 1 ] && grep -q '^textcodec: write error: No space left on device' err ||
    fail "a full disk: $(cat err)"
}

agrees_with_base64() {
  local length
  for length in 0 1 2 3 56 57 58 114 1000; do
    head -c "$length" "$PLUGIN" >in
    [ "$(run base64 -w 0 in | od -An -tx1)" = "$(base64 -w 0 in | od -An -tx1)" ] || fail "-w 0 on $length bytes"
    [ "$(run base64 in | tr -d '\r' | od -An -tx1)" = "$(base64 in | od -An -tx1)" ] || fail "-w 76 on $length bytes"
    # Every line break is CR LF.
    [ "$(run base64 in | grep -c $'\r$')" -eq "$(base64 in | wc -l)" ] || fail "a line not ended by CR LF, $length bytes"
    base64 in | run base64 -d | cmp -s - in || fail "decoding base64's own output of $length bytes"
  done
}

help_and_versions() {
  run --version >out 2>err || fail "--version: status $?, $(cat err)"
  [ "$(sed -n 1p out)" = "textcodec (TextCodecs) $VERSION" ] || fail "--version's first line: $(sed -n 1p out)"
  # Found beside the tool in the build tree, with the interface version it reports.
  [ "$(sed -n 2p out)" = "plug-in $PLUGIN: interface version 13" ] || fail "--version's second line: $(sed -n 2p out)"
  strings -a "$PLUGIN" | has -Fx "TextCodecs $VERSION" || fail "strings finds no 'TextCodecs $VERSION' in $PLUGIN"
  "${BINUTILS}readelf" -nW "$PLUGIN" | has '^ *TextCodecs ' || fail "readelf -n shows no TextCodecs note"
  local arguments
  for arguments in "--help" "base64 --help" "qp -h" "url -d --help"; do
    # shellcheck disable=SC2086
    run $arguments >out || fail "$arguments: status $?"
    grep -q '^Usage: textcodec ' out || fail "$arguments gives no usage"
  done
  run --help | has '^  qp ' || fail "--help lists no modes"
  run qp --help | has -- '--wrap' && fail "qp --help offers --wrap"
  run --help >/dev/full 2>/dev/null && fail "--help to a full disk succeeds"
}

installs() {
  cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || fail "cmake --install: status $?"
  local file
  for file in bin/textcodec lib/textcodecs/TextCodecs.so share/doc/textcodecs/README.md share/doc/textcodecs/LICENSE; do
    [ -f "prefix/$file" ] || fail "not installed: $file"
  done
  local installed=$WORK/prefix/bin/textcodec
  $EMULATOR "$installed" --version | has -x "plug-in $WORK/prefix/lib/textcodecs/TextCodecs.so: interface version 13" ||
    fail "the installed tool does not find the installed plug-in: $($EMULATOR "$installed" --version 2>&1)"
  make_sample >sample
  $EMULATOR "$installed" base64 sample | $EMULATOR "$installed" base64 -d | cmp -s - sample || fail "installed round trip"
}

case ${1:-} in
  RoundTrips) round_trips ;;
  Errors) errors ;;
  AgreesWithBase64) agrees_with_base64 ;;
  HelpAndVersions) help_and_versions ;;
  Installs) installs ;;
  *) echo "usage: cli-tests.sh RoundTrips|Errors|AgreesWithBase64|HelpAndVersions|Installs" && exit 2 ;;
esac
rm -f "$WORK"/*-too-long "$WORK"/two-gib "$WORK"/large
[ "$failures" -eq 0 ] && echo "$1: OK"
exit $((failures > 0))
