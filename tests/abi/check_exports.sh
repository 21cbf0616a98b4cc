#!/usr/bin/env bash
# The shared object's dynamic symbol table holds exactly the names of the export lists,
# each of them declared in a public header, and its SONAME is dazuzoveda.so.1.
set -euo pipefail
so=$1 expected=$2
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

for name in $wanted; do
  if ! grep -rqw -- "$name" "$include_dir"; then
    echo "exported but declared in no public header: $name"; status=1
  fi
done
[ $status -eq 0 ] && echo "$(echo "$wanted" | grep -c . || true) names exported, as listed"
exit $status
