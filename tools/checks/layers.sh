#!/usr/bin/env bash
# The layers, kept: each file includes, of the library's own headers, only those of its layer
# and the layers beneath it, and kor only the public headers and the exceptions named here.
#   tools/checks/layers.sh [ROOT]   (default: this tree)
#
#   layer                      may include
#   libsrc/base                base
#   libsrc/host                host, base
#   libsrc/util/FAMILY         util/FAMILY (its own family's alone), host, base
#   tools/kor                  its own headers, the public ones, and kor_exceptions below
# The families (stream, config, devices, harness, data) include nothing of one another.
# Public headers (<dazuzoveda/...>) may be included from anywhere.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

# What kor takes from inside the library, and why: the owners of what the library hands out,
# the descriptor layer's bounded writes and waits (--timeout), the device rule that kor config
# get shows, and where the PID file lies and how the library reads it (kor harness status).
kor_exceptions="base/owners.h base/sys_io.h util/config/device_rule.h util/harness/pid_file.h"

allowed_for() {
  case $1 in
    libsrc/base/*) echo "base/" ;;
    libsrc/host/*) echo "host/ base/" ;;
    libsrc/util/*/*)
      local family=${1#libsrc/util/}
      echo "util/${family%%/*}/ host/ base/" ;;
    tools/kor/*) echo "$kor_exceptions" ;;
  esac
}

# Whether include (a quoted include's path) is allowed by the words of allowed: a prefix
# ending in "/" allows a folder, a whole path one header; a name without a folder is the
# including folder's own.
allows() {
  local include=$1 word
  [[ $include != */* ]] && return 0
  for word in $2; do
    if [[ $word == */ ]]; then
      [[ $include == "$word"* ]] && return 0
    else
      [[ $include == "$word" ]] && return 0
    fi
  done
  return 1
}

bad=0
cd "$root"
while IFS= read -r file; do
  allowed=$(allowed_for "$file")
  while IFS= read -r include; do
    if ! allows "$include" "$allowed"; then
      echo "$file: includes \"$include\", which its layer may not (allowed: $allowed)"
      bad=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find libsrc tools/kor -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | LC_ALL=C sort)
if [ $bad -eq 0 ]; then
  echo "every include keeps to its layer"
fi
exit $bad
