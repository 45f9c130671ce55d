#!/usr/bin/env bash
# Checks the manners of a shipped plug-in file: what it exports, what it needs, what
# runs when it loads, and how it is linked. Usage: check_shared_object.sh FILE [BINUTILS_PREFIX]
set -u
file=$1
prefix=${2:-}
readelf=${prefix}readelf
nm=${prefix}nm
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[ -f "$file" ] || { echo "FAIL: no file $file"; exit 1; }
header=$($readelf -hW "$file")
grep -q 'Type:.*DYN' <<<"$header" || fail "not a shared object"
grep -q 'Class:.*ELF64' <<<"$header" || fail "not ELF64"

exports=$($nm -D --defined-only "$file" | awk '{print $3}' | sort -u)
[ "$exports" = "ZOKAPluginMain" ] || fail "exports other than ZOKAPluginMain: $(echo $exports)"

needed=$($readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
  case $library in
    libc.so.*) ;;
    *) fail "needs $library" ;;
  esac
done

imports=$($nm -D --undefined-only "$file" | awk '{print $NF}' | sed 's/@.*//')
for symbol in $imports; do
  case $symbol in
    malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|_Znwm|_Znam|_ZdlPv|_ZdaPv|_ZdlPvm|_ZdaPvm|_Znw*|_Zna*|_Zdl*|_Zda*)
      fail "imports the allocator function $symbol" ;;
    __cxa_finalize) ;;  # the C library's, weak, from the start-up files
    __cxa_*|_Unwind_*|__gxx_personality*) fail "imports the C++ runtime's $symbol" ;;
  esac
done

$readelf -dW "$file" | grep -q 'TEXTREL' && fail "has text relocations"
$readelf -lW "$file" | grep -q 'GNU_STACK.*RWE' && fail "wants an executable stack"

# .init_array may hold only the toolchain's frame_dummy.
init=$($readelf -SW "$file" | awk '$2 == ".init_array" {print $4, $6}')
if [ -n "$init" ]; then
  read -r address size <<<"$init"
  entries=$((16#$size / 8))
  [ "$entries" -le 1 ] || fail ".init_array holds $entries entries"
  if [ "$entries" -eq 1 ]; then
    target=$($readelf -rW "$file" | awk -v a="$address" '{o=$1; sub(/^0+/, "", o); t=a; sub(/^0+/, "", t); if (o == t) print $NF}')
    dummy=$($nm "$file" | awk '$3 == "frame_dummy" {print $1}' | sed 's/^0*//')
    [ -n "$dummy" ] && [ "${target#0x}" = "$dummy" ] || fail ".init_array entry $target is not frame_dummy ($dummy)"
  fi
fi
[ -z "$($readelf -SW "$file" | awk '$2 == ".ctors" || $2 == ".preinit_array"')" ] || fail "has .ctors or .preinit_array"

# Code built for AVX2 stays inside codecs::avx2: a baseline function using ymm
# registers (a shared inline copy the linker kept from the AVX2 file) would fault on a
# machine without AVX2.
stray=$(${prefix}objdump -d --no-show-raw-insn -C "$file" | awk '
  /^[0-9a-f]+ <.*>:$/ { name = substr($0, index($0, "<") + 1); sub(/>:$/, "", name); next }
  /%ymm/ && index(name, "codecs::avx2::") != 1 { print name }' | sort -u)
[ -z "$stray" ] || fail "functions outside codecs::avx2 use ymm registers: $stray"

if [ "$failures" -eq 0 ]; then echo "$file: manners OK"; fi
exit $((failures > 0))
