#!/usr/bin/env bash
# The exports as one whole: the shared object's dynamic symbol table holds exactly the names of
# the export lists, each under the version node NODE; the names marked DZV_API in the public
# headers are exactly the listed ones (a marked name missing from the lists would be silently
# local, which the unit tests, linked statically, never notice); each listed name is declared
# for C99; and the SONAME is dazuzoveda.so.1.
#   check_exports.sh SO NAMES-FILE NODE [CC]
set -euo pipefail
so=$1 expected=$2 node=$3 cc=${4:-cc}
include_dir=$(cd "$(dirname "$0")/../../include" && pwd)
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# differ WHAT-A WHAT-B A B: says which lines are in one of the lists only.
differ() {
  local only_a only_b
  only_a=$(comm -23 <(echo "$3") <(echo "$4") | grep -v '^$' || true)
  only_b=$(comm -13 <(echo "$3") <(echo "$4") | grep -v '^$' || true)
  if [ -n "$only_a" ]; then echo "$1 but not $2:"; echo "$only_a"; status=1; fi
  if [ -n "$only_b" ]; then echo "$2 but not $1:"; echo "$only_b"; status=1; fi
}

soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ "$soname" != "dazuzoveda.so.1" ]; then
  echo "SONAME is '$soname', expected 'dazuzoveda.so.1'"; status=1
fi

wanted=$(grep -v '^$' "$expected" | sort -u || true)
# nm -D shows NAME@@NODE for a default version; the node itself is an absolute symbol.
symbols=$(nm -D --defined-only "$so" | awk 'NF == 3 && $3 != "'"$node"'" { print $3 }' | sort -u)
unversioned=$(echo "$symbols" | grep -v "@@$node\$" || true)
if [ -n "$unversioned" ]; then echo "exported without version $node:"; echo "$unversioned"; status=1; fi
differ "exported" "listed" "$(echo "$symbols" | sed 's/@.*//' | sort -u)" "$wanted"

# The marks, read from the preprocessed headers: DZV_API becomes a word of its own, and each
# declaration that holds it names a function (the word before its parameter list) or a variable
# (its last word).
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
marked=$(tr '\n' ' ' < "$work/headers.i" | tr ';{}' '\n\n\n' | grep -w dzv_exported_mark |
  sed 's/(.*//; s/\[.*//' | grep -oE '[A-Za-z_][A-Za-z0-9_]*[[:space:]]*$' | tr -d ' ' | sort -u)
differ "marked DZV_API in a header" "listed" "$marked" "$wanted"

# Declared, not merely mentioned: a C file that includes every public header takes the address
# of each name, so a name found only in a comment, or declared for C++ alone, fails to compile.
{
  cat "$work/headers.c"
  echo 'void dzv_declared(void);'
  echo 'void dzv_declared(void) {'
  for name in $wanted; do printf '  (void)&%s;\n' "$name"; done
  echo '}'
} > "$work/declared.c"
if ! "$cc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$include_dir" -c "$work/declared.c" \
    -o "$work/declared.o" 2> "$work/errors"; then
  echo "exported but not declared in a public header (as C99):"
  grep -E 'error' "$work/errors" | head -n 20
  status=1
fi
[ $status -eq 0 ] && echo "$(echo "$wanted" | grep -c . || true) names exported under $node, as listed and marked"
exit $status
