#!/usr/bin/env bash
# The naming rule (.clang-tidy), kept over every source of the library and kor: tools/checks/naming.sh BUILD-DIR
# BUILD-DIR holds the compile_commands.json that CMake writes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
command -v run-clang-tidy > /dev/null || { echo "run-clang-tidy not found (Debian package clang-tidy)"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-Wno-unused-command-line-argument "$root/libsrc/" "$root/tools/kor/" > "$out" 2>&1 || status=$?
# The findings, without the tool's colours and progress lines.
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '(warning|error): ' | LC_ALL=C sort -u || true
if [ $status -eq 0 ]; then
  echo "every name in libsrc and kor keeps the naming rule"
fi
exit $status
