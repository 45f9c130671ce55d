#!/usr/bin/env bash
# Builds the release: build/release/TextCodecs-<version>-<arch>.tar.gz for x86_64 and
# aarch64, each the installed layout (bin/textcodec, lib/textcodecs/TextCodecs.so,
# share/doc/textcodecs/) under one folder with the README and LICENSE at its top, and
# build/release/SHA256SUMS. Then checks them as a user would: unpacks each elsewhere,
# verifies the checksums, checks the plug-in's manners and runs the tool inside on its
# own architecture (AArch64 under qemu-aarch64), which must find the plug-in beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-dependencies.sh
release=$PWD/build/release
architectures=(x86_64 aarch64)
# grep -q would stop reading early, and pipefail would count the writer's broken pipe.
has() { grep "$@" >/dev/null; }

build() {
  rm -rf "$release" && mkdir -p "$release/stage"
  local arch name
  for arch in "${architectures[@]}"; do
    cmake --preset "$arch" >/dev/null
    cmake --build --preset "$arch" -j 6 --target TextCodecs textcodec >/dev/null
    name=TextCodecs-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$arch/CMakeCache.txt")-$arch
    cmake --install "build/$arch" --prefix "$release/stage/$name" >/dev/null
    cp README.md LICENSE "$release/stage/$name/"
    tar -C "$release/stage" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
      --use-compress-program='gzip -9n' -cf "$release/$name.tar.gz" "$name"
  done
  rm -rf "$release/stage"
  (cd "$release" && sha256sum TextCodecs-*.tar.gz >SHA256SUMS)
}

# The command that runs a program built for $1 here.
runner() {
  if [ "$1" = "$(uname -m)" ]; then echo ""; elif [ "$1" = aarch64 ]; then echo "qemu-aarch64 -L /usr/aarch64-linux-gnu"; else echo "qemu-x86_64"; fi
}

check() {
  local unpacked archive arch name tool emulator binutils
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' RETURN
  cp "$release"/TextCodecs-*.tar.gz "$release/SHA256SUMS" "$unpacked/"
  (cd "$unpacked" && sha256sum -c --quiet SHA256SUMS)
  for archive in "$unpacked"/TextCodecs-*.tar.gz; do
    name=$(basename "$archive" .tar.gz)
    arch=${name##*-}
    tar -C "$unpacked" -xzf "$archive"
    tool=$unpacked/$name/bin/textcodec
    emulator=$(runner "$arch")
    binutils=$([ "$arch" = aarch64 ] && echo aarch64-linux-gnu- || echo "")
    for file in README.md LICENSE share/doc/textcodecs/README.md lib/textcodecs/TextCodecs.so; do
      [ -f "$unpacked/$name/$file" ] || { echo "$name lacks $file"; return 1; }
    done
    bash tests/check_shared_object.sh "$unpacked/$name/lib/textcodecs/TextCodecs.so" "$binutils" >/dev/null ||
      { echo "$name: the plug-in's manners fail"; return 1; }
    # shellcheck disable=SC2086
    $emulator "$tool" --version | has -x "plug-in $unpacked/$name/lib/textcodecs/TextCodecs.so: interface version 13" ||
      { echo "$name: the tool does not find the plug-in beside it"; return 1; }
    # shellcheck disable=SC2086
    [ "$(printf 'Gr\xc3\xbc\xc3\x9fe aus K\xc3\xb6ln.pdf' | $emulator "$tool" url)" = "Gr%C3%BC%C3%9Fe%20aus%20K%C3%B6ln.pdf" ] ||
      { echo "$name: the tool gives a wrong result"; return 1; }
    echo "$name.tar.gz: checksum, plug-in and tool OK"
  done
}

case ${1:-all} in
  all) build && check ;;
  check) check ;;
  *) echo "usage: tools/package.sh [check]" >&2 && exit 2 ;;
esac
