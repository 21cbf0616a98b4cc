#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds plain C99 consumers against it:
# every public header on its own, a program found through pkg-config, and one found through
# the CMake package; each program must link and run against the installed shared object.
set -euo pipefail
cmake=$1 build=$2 here=$3 work=$4 cc=$5
rm -rf "$work"; mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'dazuzoveda.so.1' | head -n 1)")
[ -e "$libdir/dazuzoveda.so.1" ] || { echo "dazuzoveda.so.1 not installed"; exit 1; }
cflags="-std=c99 -Wall -Wextra -pedantic -Wstrict-prototypes -Werror"

for header in "$prefix"/include/dazuzoveda/*.h; do
  name=${header#"$prefix/include/"}
  printf '#include <%s>\n#include <%s>\nint main(void) { return 0; }\n' "$name" "$name" > "$work/one.c"
  "$cc" $cflags -I"$prefix/include" -c "$work/one.c" -o "$work/one.o" \
    || { echo "header $name does not stand alone as C99"; exit 1; }
done

export PKG_CONFIG_PATH=$libdir/pkgconfig
"$cc" $cflags $(pkg-config --cflags dazuzoveda) "$here/consumer.c" -o "$work/consumer" \
  $(pkg-config --libs dazuzoveda) -Wl,-rpath,"$libdir"
"$work/consumer"

mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(dazuzoveda 1 REQUIRED)
add_executable(consumer "$here/consumer.c")
target_compile_options(consumer PRIVATE -std=c99 -Wall -Wextra -pedantic -Werror)
target_link_libraries(consumer PRIVATE dazuzoveda::dazuzoveda)
CMAKE
"$cmake" -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$work/cmake-consumer/build" >/dev/null
"$work/cmake-consumer/build/consumer"
echo "installed consumers built and ran"
