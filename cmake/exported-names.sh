#!/usr/bin/env bash
# The exported names, read from the DZV_API marks of the public headers, one "NAME NODE" a
# line, sorted, into NAMES; and the linker version script that exports exactly them into MAP.
#   exported-names.sh CC INCLUDE-DIR NODE NAMES MAP
# DZV_API marks a name of NODE (DAZUZOVEDA_1); DZV_API_1_1, and any DZV_API_<MAJOR>_<MINOR>
# that api.h defines, one of the newer node DAZUZOVEDA_<MAJOR>.<MINOR>, which inherits the
# node before it. The headers are preprocessed with each mark turned into a word of its own;
# each declaration that holds it names a function (the word before its parameter list) or a
# variable (its last word).
set -euo pipefail
cc=$1 include_dir=$2 node=$3 names=$4 map=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for header in "$include_dir"/dazuzoveda/*.h; do
  printf '#include <dazuzoveda/%s>\n' "$(basename "$header")"
done > "$work/headers.c"
# The newer marks, oldest first: 1_1, 1_2, ...
newer=$(sed -n 's/^#define DZV_API_\([0-9]*_[0-9]*\) .*/\1/p' "$include_dir/dazuzoveda/api.h" |
  sort -t_ -k1,1n -k2,2n)
{
  echo '#define DAZUZOVEDA_API_H'
  echo '#define DZV_API dzv_exported_mark'
  for mark in $newer; do echo "#define DZV_API_$mark dzv_exported_mark_$mark"; done
  echo '#define DZV_NOEXCEPT'
  echo '#define DZV_BEGIN_DECLS'
  echo '#define DZV_END_DECLS'
} > "$work/marks.h"
"$cc" -E -P -include "$work/marks.h" -I"$include_dir" "$work/headers.c" > "$work/headers.i"
tr '\n' ' ' < "$work/headers.i" | tr ';{}' '\n\n\n' > "$work/declarations"

# names_marked MARK: the names whose declarations hold the word MARK.
names_marked() {
  { grep -w "$1" "$work/declarations" || true; } |
    sed 's/(.*//; s/\[.*//' | grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' | tr -d ' ' |
    LC_ALL=C sort -u
}

# section NODE PARENT NAMES-FILE: the version script's node; the first one also hides the rest.
section() {
  echo "$1 {"
  if [ -s "$3" ]; then
    echo "  global:"
    sed 's/.*/    &;/' "$3"
  fi
  if [ -z "$2" ]; then
    echo "  local:"
    echo "    *;"
    echo "};"
  else
    echo "} $2;"
  fi
}

names_marked dzv_exported_mark > "$work/names.$node"
section "$node" "" "$work/names.$node" > "$work/map"
sed "s/\$/ $node/" "$work/names.$node" > "$work/names"
parent=$node
for mark in $newer; do
  child=DAZUZOVEDA_${mark/_/.}
  names_marked "dzv_exported_mark_$mark" > "$work/names.$child"
  section "$child" "$parent" "$work/names.$child" >> "$work/map"
  sed "s/\$/ $child/" "$work/names.$child" >> "$work/names"
  parent=$child
done
LC_ALL=C sort -o "$work/names" "$work/names"
# Rewritten only when they change, so that the library is linked again only then.
cmp -s "$work/names" "$names" 2>/dev/null || cp "$work/names" "$names"
cmp -s "$work/map" "$map" 2>/dev/null || cp "$work/map" "$map"
