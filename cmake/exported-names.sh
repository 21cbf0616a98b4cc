#!/usr/bin/env bash
# The exported names, read from the DZV_API marks of the public headers: one a line, sorted,
# into NAMES; and the linker version script that exports exactly them under NODE into MAP.
#   exported-names.sh CC INCLUDE-DIR NODE NAMES MAP
# The headers are preprocessed with the marks turned into a word of their own; each
# declaration that holds it names a function (the word before its parameter list) or a
# variable (its last word).
set -euo pipefail
cc=$1 include_dir=$2 node=$3 names=$4 map=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for header in "$include_dir"/dazuzoveda/*.h; do
  printf '#include <dazuzoveda/%s>\n' "$(basename "$header")"
done > "$work/headers.c"
cat > "$work/marks.h" <<'MARKS'
#define DAZUZOVEDA_API_H
#define DZV_API dzv_exported_mark
#define DZV_NOEXCEPT
#define DZV_BEGIN_DECLS
#define DZV_END_DECLS
MARKS
"$cc" -E -P -include "$work/marks.h" -I"$include_dir" "$work/headers.c" > "$work/headers.i"
tr '\n' ' ' < "$work/headers.i" | tr ';{}' '\n\n\n' | grep -w dzv_exported_mark |
  sed 's/(.*//; s/\[.*//' | grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' | tr -d ' ' |
  LC_ALL=C sort -u > "$work/names"

{
  echo "$node {"
  if [ -s "$work/names" ]; then
    echo "  global:"
    sed 's/.*/    &;/' "$work/names"
  fi
  echo "  local:"
  echo "    *;"
  echo "};"
} > "$work/map"
# Rewritten only when they change, so that the library is linked again only then.
cmp -s "$work/names" "$names" 2>/dev/null || cp "$work/names" "$names"
cmp -s "$work/map" "$map" 2>/dev/null || cp "$work/map" "$map"
