#!/usr/bin/env bash
# The baseline check ignores the library's private types and still catches each kind of public
# change: copies of abi/dazuzoveda.abi with one change planted each are compared with the built
# shared object, as check_baseline.sh compares the baseline itself.   check_baseline_rules.sh SO
set -euo pipefail
so=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
baseline=$root/abi/dazuzoveda.abi
failed=0

# compare NAME WANTED EDIT: applies the python expression EDIT (on s, the baseline's text) to a
# copy, and wants abidiff to pass (WANTED 0) or to find a change (WANTED 1).
compare() {
  name=$1 wanted=$2 edit=$3
  python3 -c "import re,sys
s=open(sys.argv[1]).read()
t=$edit
assert t != s, 'the edit changed nothing'
open(sys.argv[2],'w').write(t)" "$baseline" "$work/$name.abi"
  found=0
  abidiff --exported-interfaces-only --suppressions "$root/abi/private-types.abignore" \
    "$work/$name.abi" "$so" > "$work/$name.out" 2>&1 || found=1
  if [ $found -ne "$wanted" ]; then
    echo "$name: abidiff $([ $found -eq 1 ] && echo found a change || echo passed)," \
      "wanted the opposite:"
    cat "$work/$name.out"
    failed=1
  fi
}

# A private type renamed and grown: the library's own business.
compare private-type 0 "re.sub(r\"name='path_index' size-in-bits='(\\d+)'\",
  lambda m: \"name='old_index' size-in-bits='%d'\" % (int(m.group(1)) + 64), s, count=1)"
# A public record of another size.
compare public-record 1 "re.sub(r\"(<class-decl name='popen_entry' size-in-bits=')128'\",
  r\"\\g<1>192'\", s, count=1)"
# A parameter of another type: kor_escape_comma's text as an int.
int_id=$(sed -n "s/.*<type-decl name='int' size-in-bits='32' id='\([^']*\)'.*/\1/p" "$baseline" | head -n 1)
compare parameter-type 1 "re.sub(r\"(<function-decl name='kor_escape_comma'.*?\\n\\s*<parameter type-id=')[^']*'\",
  r\"\\g<1>$int_id'\", s, count=1, flags=re.S)"
# An export the library no longer has.
compare removed-export 1 "s.replace(\"<elf-symbol name='kor_escape_comma' \",
  \"<elf-symbol name='kor_gone_away' version='DAZUZOVEDA_1' is-default-version='yes' type='func-type' binding='global-binding' visibility='default-visibility' is-defined='yes'/>\\n    <elf-symbol name='kor_escape_comma' \", 1)"
[ $failed -eq 0 ] && echo "private types ignored; public records, parameters and exports caught"
exit $failed
