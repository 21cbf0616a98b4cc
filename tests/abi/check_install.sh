#!/usr/bin/env bash
# Installs the library and builds plain C99 consumers against it: every public header on its
# own, a program found through pkg-config and one found through the CMake package (built, and
# installed). Each program, and the installed kor, must run with an empty environment: no
# LD_LIBRARY_PATH, nothing but the run paths the install gave them.
#   check_install.sh CMAKE BUILD-DIR HERE WORK CC [PREFIX]
# Without PREFIX the install goes to a scratch prefix under WORK, found through
# PKG_CONFIG_PATH and CMAKE_PREFIX_PATH; with one (/usr/local, /usr: inside the test sandbox
# only) it goes there, and pkg-config and CMake must find it by themselves. BUILD-DIR
# "--installed" takes what is already installed under PREFIX (the Debian packages).
set -euo pipefail
cmake=$1 build=$2 here=$3 work=$4 cc=$5 prefix=${6:-}
rm -rf "$work"; mkdir -p "$work"
search=()
if [ -z "$prefix" ]; then
  prefix=$work/prefix
  search=(PKG_CONFIG_PATH="$prefix/lib/pkgconfig")
fi
if [ "$build" != --installed ]; then
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
fi
so=$(find "$prefix/lib" -maxdepth 2 -name 'dazuzoveda.so.1' | head -n 1)
[ -n "$so" ] || { echo "dazuzoveda.so.1 not installed under $prefix/lib"; exit 1; }
for link in dazuzoveda.so libdazuzoveda.so; do
  [ "$(readlink "$(dirname "$so")/$link")" = dazuzoveda.so.1 ] ||
    { echo "no $link link to dazuzoveda.so.1 beside $so"; exit 1; }
done
cflags="-std=c99 -Wall -Wextra -pedantic -Wstrict-prototypes -Werror"

for header in "$prefix"/include/dazuzoveda/*.h; do
  name=${header#"$prefix/include/"}
  printf '#include <%s>\n#include <%s>\nint main(void) { return 0; }\n' "$name" "$name" > "$work/one.c"
  "$cc" $cflags -I"$prefix/include" -c "$work/one.c" -o "$work/one.o" \
    || { echo "header $name does not stand alone as C99"; exit 1; }
done

# run WHAT PROGRAM [ARGS]: PROGRAM runs with nothing in its environment.
run() {
  local what=$1; shift
  env -i "$@" > "$work/out" 2>&1 || { echo "$what does not run on its own:"; cat "$work/out"; exit 1; }
}

pc() { env "${search[@]}" pkg-config "$@" dazuzoveda; }
pc --exists || { echo "pkg-config does not find dazuzoveda under $prefix"; exit 1; }
[ "$(pc --modversion)" = "$(sed -n 's/^Version: //p' "$(dirname "$so")/pkgconfig/dazuzoveda.pc")" ]
# The flags name the directories as they are (no "..", nothing through lib/pkgconfig), link
# with -ldazuzoveda, and name no directory the linker (-L) or the loader (run path) searches
# by itself.
libdir=$(cd "$(dirname "$so")" && pwd -P)
flags="$(pc --cflags) $(pc --libs)"
case " $flags " in
  *..* | *pkgconfig*) echo "pkg-config's flags are not normalised: $flags"; exit 1 ;;
  *" -ldazuzoveda "*) ;;
  *) echo "pkg-config's flags do not link with -ldazuzoveda: $flags"; exit 1 ;;
esac
arch=$("$cc" -print-multiarch 2>/dev/null || true)
case $libdir in
  /lib | /usr/lib | /lib/"$arch" | /usr/lib/"$arch") searched="linker loader" ;;
  /usr/local/lib | /usr/local/lib/"$arch") searched="linker" ;;
  *) searched="" ;;
esac
for tool in $searched; do
  case $tool:" $flags " in
    linker:*" -L"*) echo "pkg-config gives -L for $libdir, which the linker searches: $flags"; exit 1 ;;
    loader:*rpath*) echo "pkg-config gives a run path $libdir, which the loader searches: $flags"; exit 1 ;;
  esac
done
"$cc" $cflags $(pc --cflags) "$here/consumer.c" -o "$work/consumer" $(pc --libs)
run "a program built through pkg-config" "$work/consumer"
# What the program carries does not lead through the pkg-config directory.
mv "$libdir/pkgconfig" "$work/pkgconfig.away"
env -i "$work/consumer" > "$work/out" 2>&1 ||
  { mv "$work/pkgconfig.away" "$libdir/pkgconfig"; echo "without lib/pkgconfig the program fails:"; cat "$work/out"; exit 1; }
mv "$work/pkgconfig.away" "$libdir/pkgconfig"
# Its streams run through the supervisor program installed beside the library; with that
# program gone, they fork their supervisor from the program itself.
program=$(dirname "$so")/dazuzoveda/dzv-supervisor
grep -qx "supervisor: $(readlink -f "$program")" "$work/out" ||
  { echo "the installed supervisor did not run:"; cat "$work/out"; exit 1; }
mv "$program" "$program.away"
env -i "$work/consumer" > "$work/out" 2>&1 || { mv "$program.away" "$program"; cat "$work/out"; exit 1; }
mv "$program.away" "$program"
grep -qx "supervisor: $(readlink -f "$work/consumer")" "$work/out" ||
  { echo "without the installed supervisor, the fork did not run:"; cat "$work/out"; exit 1; }

mkdir -p "$work/cmake-consumer"
cat > "$work/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(dazuzoveda 1 REQUIRED)
add_executable(consumer "$here/consumer.c")
target_compile_options(consumer PRIVATE -std=c99 -Wall -Wextra -pedantic -Werror)
target_link_libraries(consumer PRIVATE dazuzoveda::dazuzoveda)
install(TARGETS consumer)
CMAKE
cmake_search=()
[ ${#search[@]} -eq 0 ] || cmake_search=(-DCMAKE_PREFIX_PATH="$prefix")
"$cmake" -S "$work/cmake-consumer" -B "$work/cmake-consumer/build" -G Ninja \
  "${cmake_search[@]}" -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$work/cmake-consumer/build" >/dev/null
"$cmake" --install "$work/cmake-consumer/build" --prefix "$work/consumer-prefix" >/dev/null
run "a program built through the CMake package" "$work/cmake-consumer/build/consumer"
run "an installed program built through the CMake package" "$work/consumer-prefix/bin/consumer"

kor="(kor is not built here)"
if [ -e "$prefix/bin/kor" ]; then
  run "the installed kor" "$prefix/bin/kor" --version
  grep -qx "kor $(pc --modversion)" "$work/out" || { echo "kor --version says: $(cat "$work/out")"; exit 1; }
  completion=$prefix/share/bash-completion/completions/kor
  [ -f "$completion" ] || { echo "no bash completion for kor at $completion"; exit 1; }
  kor="and kor (with its completion)"
fi
echo "installed under $prefix: consumers $kor built and ran on their own"
