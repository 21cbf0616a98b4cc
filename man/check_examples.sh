#!/usr/bin/env bash
# Every section-3 page's example compiles and links against the library as a C99 program,
# without a warning: man/check_examples.sh CC INCLUDE_DIR LIBRARY PAGE...
set -uo pipefail
cc=$1 include=$2 library=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for page in "$@"; do
  name=$(basename "$page" .3)
  # The example as a reader sees it: roff's escapes for - \ and ' undone.
  awk '/^\.EX/ { on = 1; next } /^\.EE/ { on = 0 } on' "$page" |
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e "s/\\\\(aq/'/g" > "$work/$name.c"
  if [ ! -s "$work/$name.c" ]; then
    echo "$name: no example"; failed=1; continue
  fi
  "$cc" -std=c99 -Wall -Wextra -Werror -I"$include" "$work/$name.c" -o "$work/$name" \
    "$library" -lpthread || { echo "$name: the example does not build"; failed=1; }
done
exit $failed
