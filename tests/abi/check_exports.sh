#!/usr/bin/env bash
# The shared object's dynamic symbol table holds exactly the names of the export lists,
# each of them declared in a public header (checked by compiling C99 that uses it), and its
# SONAME is dazuzoveda.so.1: check_exports.sh SO NAMES-FILE [CC]
set -euo pipefail
so=$1 expected=$2 cc=${3:-cc}
include_dir=$(cd "$(dirname "$0")/../../include" && pwd)
status=0

soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ "$soname" != "dazuzoveda.so.1" ]; then
  echo "SONAME is '$soname', expected 'dazuzoveda.so.1'"; status=1
fi

actual=$(nm -D --defined-only "$so" | awk 'NF == 3 { print $3 }' | sort -u)
wanted=$(grep -v '^$' "$expected" | sort -u || true)
extra=$(comm -23 <(echo "$actual") <(echo "$wanted") | grep -v '^$' || true)
missing=$(comm -13 <(echo "$actual") <(echo "$wanted") | grep -v '^$' || true)
if [ -n "$extra" ]; then echo "exported but not listed:"; echo "$extra"; status=1; fi
if [ -n "$missing" ]; then echo "listed but not defined:"; echo "$missing"; status=1; fi

# Declared, not merely mentioned: a C file that includes every public header takes the address
# of each name, so a name found only in a comment, or declared for C++ alone, fails to compile.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for header in "$include_dir"/dazuzoveda/*.h; do
  printf '#include <dazuzoveda/%s>\n' "$(basename "$header")"
done > "$work/declared.c"
{
  echo 'void dzv_declared(void);'
  echo 'void dzv_declared(void) {'
  for name in $wanted; do printf '  (void)&%s;\n' "$name"; done
  echo '}'
} >> "$work/declared.c"
if ! "$cc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$include_dir" -c "$work/declared.c" \
    -o "$work/declared.o" 2> "$work/errors"; then
  echo "exported but not declared in a public header (as C99):"
  grep -E 'error' "$work/errors" | head -n 20
  status=1
fi
[ $status -eq 0 ] && echo "$(echo "$wanted" | grep -c . || true) names exported, as listed"
exit $status
