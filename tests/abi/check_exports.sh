#!/usr/bin/env bash
# The exports as one whole: the shared object's dynamic symbol table holds exactly the names
# that the public headers mark DZV_API or DZV_API_<MAJOR>_<MINOR> (NAMES-FILE, "NAME NODE" a
# line, which the build generates from the marks along with the version script), each under
# its own version node (NODE for DZV_API); each of them is declared for C99; and the SONAME
# is dazuzoveda.so.1.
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

wanted=$(awk 'NF { print $1 }' "$expected" | sort -u || true)
# nm -D shows NAME@@NODE for a default version; each node itself is an absolute symbol.
symbols=$(nm -D --defined-only "$so" | awk 'NF == 3 && $2 != "A" { print $3 }' | sort -u)
if ! grep -q "^[^ ]* $node\$" "$expected"; then echo "no name of node $node"; status=1; fi
differ "exported as" "marked for" "$(echo "$symbols" | sed 's/@@/ /' | sort -u)" \
  "$(awk 'NF { print $1 " " $2 }' "$expected" | sort -u)"

# Declared, not merely mentioned: a C file that includes every public header takes the address
# of each name, so a name found only in a comment, or declared for C++ alone, fails to compile.
for header in "$include_dir"/dazuzoveda/*.h; do
  printf '#include <dazuzoveda/%s>\n' "$(basename "$header")"
done > "$work/headers.c"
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
[ $status -eq 0 ] && echo "$(echo "$wanted" | grep -c . || true) names exported under $node and its successors, as marked"
exit $status
