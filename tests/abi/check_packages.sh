#!/usr/bin/env bash
# The Debian packages: built from a copy of the tree with dpkg-buildpackage, free of lintian
# errors, then installed with dpkg inside the test sandbox (whose root is a throwaway copy of
# the machine's), where a C program built through pkg-config and one built through the CMake
# package, and kor, must run on their own.   check_packages.sh IN-SANDBOX [CC]
set -euo pipefail
in_sandbox=$(realpath "$1") cc=${2:-cc}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$root" --exclude=./build --exclude=./.git --exclude='./obj-*' -c . | tar -x -C "$work/src"
if ! (cd "$work/src" && dpkg-buildpackage -us -uc -b) > "$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "dpkg-buildpackage failed (its output is above)"
  exit 1
fi
lintian --fail-on error "$work"/*.changes
cat > "$work/inside.sh" <<INSIDE
set -euo pipefail
dpkg -i $(ls "$work"/*.deb | grep -v -- '-dbgsym_' | tr '\n' ' ') > /dev/null
"$root/tests/abi/check_install.sh" cmake --installed "$root/tests/abi" /tmp/packages "$cc" /usr
INSIDE
"$in_sandbox" bash "$work/inside.sh"
