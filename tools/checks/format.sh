#!/usr/bin/env bash
# The house format (.clang-format), kept: tools/checks/format.sh [ROOT] [--fix]
# Lists each file whose layout differs from what clang-format gives; --fix rewrites them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fix=0
for arg in "$@"; do
  case $arg in
    --fix) fix=1 ;;
    *) root=$(cd "$arg" && pwd) ;;
  esac
done
command -v clang-format > /dev/null || { echo "clang-format not found (Debian package clang-format)"; exit 1; }
cd "$root"
bad=0
while IFS= read -r file; do
  if [ $fix -eq 1 ]; then
    clang-format --style=file:"$root/.clang-format" -i "$file"
  elif ! clang-format --style=file:"$root/.clang-format" "$file" | cmp -s - "$file"; then
    echo "$file: not in the house format (tools/checks/format.sh --fix rewrites it)"
    bad=1
  fi
done < <(find libsrc tools/kor tests bench fuzz cmake -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort)
[ $bad -eq 0 ] && [ $fix -eq 0 ] && echo "every source is in the house format"
exit $bad
