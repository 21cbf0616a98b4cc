#!/usr/bin/env bash
# The shared object's interface is the one recorded in abi/dazuzoveda.abi: no public record
# layout, signature, exported variable or name has changed, been added or gone, unless the
# baseline was rewritten with it (scripts/abi-baseline). Types defined outside the public
# headers are the library's own (abi/private-types.abignore).   check_baseline.sh SO
set -euo pipefail
so=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v abidiff > /dev/null || { echo "abidiff not found (Debian package abigail-tools)"; exit 1; }
# The baseline names its sources inside the tree only, never where a checkout happened to lie.
if grep -q "path='/" "$root/abi/dazuzoveda.abi"; then
  echo "abi/dazuzoveda.abi names absolute source paths; rewrite it with scripts/abi-baseline"
  exit 1
fi
if abidiff --exported-interfaces-only --suppressions "$root/abi/private-types.abignore" \
    "$root/abi/dazuzoveda.abi" "$so"; then
  echo "the interface is the one recorded in abi/dazuzoveda.abi"
  exit 0
fi
echo "the interface differs from abi/dazuzoveda.abi (above); if that is meant, run"
echo "scripts/abi-baseline and commit what it rewrites with the change"
exit 1
