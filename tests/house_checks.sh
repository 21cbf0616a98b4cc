#!/usr/bin/env bash
# The checks that keep the house rules pass on this tree and catch a planted fault each:
#   tests/house_checks.sh BUILD-DIR   (where CMake wrote compile_commands.json)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect_caught NAME WHAT CHECK...: the check must fail on the planted tree in $work/tree,
# naming WHAT (the planted name, or the file it was planted in).
expect_caught() {
  name=$1 what=$2
  shift 2
  if out=$("$@" 2>&1); then
    echo "$name: the planted fault was not caught"
    failed=1
  elif ! grep -q "$what" <<< "$out"; then
    echo "$name: failed without naming the planted fault:"
    echo "$out"
    failed=1
  fi
}

"$root/tools/checks/layers.sh" "$root" > /dev/null || { echo "layers: this tree breaks them"; failed=1; }
mkdir -p "$work/tree"
cp -r "$root/libsrc" "$root/tools" "$work/tree/"
printf '#include "util/planted.h"\n' >> "$work/tree/libsrc/base/owners.h"
expect_caught layers planted "$root/tools/checks/layers.sh" "$work/tree"
# One family reaching into another.
rm -rf "$work/tree" && mkdir -p "$work/tree"
cp -r "$root/libsrc" "$root/tools" "$work/tree/"
printf '#include "util/config/planted.h"\n' >> "$work/tree/libsrc/util/data/hash_map.cpp"
expect_caught families planted "$root/tools/checks/layers.sh" "$work/tree"
# The house format: one line laid out by hand.
"$root/tools/checks/format.sh" "$root" > /dev/null || { echo "format: this tree breaks it"; failed=1; }
rm -rf "$work/tree" && mkdir -p "$work/tree"
cp -r "$root/libsrc" "$root/tools" "$root/tests" "$root/bench" "$root/fuzz" "$root/cmake" \
  "$root/.clang-format" "$work/tree/"
printf 'int   planted_misformatted ( ) { return 0 ; }\n' >> "$work/tree/libsrc/util/data/hash_map.cpp"
expect_caught format util/data/hash_map.cpp "$root/tools/checks/format.sh" "$work/tree"

# The naming rule: a PascalCase type in a library source.
"$root/tools/checks/naming.sh" "$build" > /dev/null || { echo "naming: this tree breaks it"; failed=1; }
mkdir -p "$work/libsrc"
printf 'struct PlantedType {};\nPlantedType planted_value;\n' > "$work/libsrc/planted.cpp"
expect_caught naming PlantedType clang-tidy --quiet --config-file="$root/.clang-tidy" "$work/libsrc/planted.cpp" -- -std=c++20
exit $failed
