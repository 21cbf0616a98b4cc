#!/usr/bin/env bash
# The library as a 32-bit (ILP32, -m32) program sees it: built with -m32 (Debian's multilib
# compilers), its exports and linking checked, the exported records' layout checked at
# compile time, and the installed library, kor and the C consumers built and run as on 64-bit.
#   check_32bit.sh [BUILD-DIR]   (default: build/m32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/m32}
mkdir -p "$build"
build=$(cd "$build" && pwd)
# One compiler word for the scripts and for CMake: cc -m32.
cat > "$build/cc32" <<'CC'
#!/bin/sh
exec cc -m32 "$@"
CC
chmod +x "$build/cc32"
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 -DDZV_TESTS=OFF -DDZV_BENCH=OFF \
  "${launcher[@]}" > /dev/null
cmake --build "$build" --target dazuzoveda kor -j "$(nproc)" > "$build/build.log" 2>&1 ||
  { cat "$build/build.log"; echo "the 32-bit build failed"; exit 1; }
readelf -h "$build/libsrc/dazuzoveda.so.1" | grep -q 'Class: *ELF32' ||
  { echo "$build/libsrc/dazuzoveda.so.1 is not a 32-bit object"; exit 1; }

"$root/tests/abi/check_exports.sh" "$build/libsrc/dazuzoveda.so.1" \
  "$build/libsrc/exported-names.txt" "$(sed -n '1s/ .*//p' "$build/libsrc/dazuzoveda.map")" \
  "$build/cc32"
"$root/tests/abi/check_linking.sh" "$build/libsrc/dazuzoveda.so.1" \
  "$build/libsrc/dazuzoveda/dzv-supervisor" "$build/tools/kor/kor"
"$build/cc32" -std=c11 -Wall -Wextra -pedantic -Werror -I"$root/include" \
  "$root/tests/abi/record_layout.c" -o "$build/record_layout"
"$build/record_layout" && echo "32-bit record layout as expected"
"$root/tests/abi/check_install.sh" cmake "$build" "$root/tests/abi" "$build/abi-install" "$build/cc32"
