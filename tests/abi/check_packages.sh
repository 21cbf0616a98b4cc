#!/usr/bin/env bash
# The Debian packages: built from a copy of the tree with dpkg-buildpackage, free of lintian
# errors, unused overrides and the packaging tools' warnings, then installed with dpkg inside
# the test sandbox (whose root is a throwaway copy of the machine's), where a C program built
# through pkg-config and one built through the CMake package, and kor, must run on their own.
#   check_packages.sh IN-SANDBOX [CC]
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
lintian --fail-on error,warning --info "$work"/*.changes | tee "$work/lintian.log"
# Noise is a fault too: an override that no longer applies, a tool's warning in the build.
noise=$(grep -E 'unused-override|^dpkg-[a-z]+: warning' "$work/lintian.log" "$work/build.log" || true)
[ -z "$noise" ] || { echo "the package build is not quiet:"; echo "$noise"; exit 1; }

# What the packages declare and hold: the programs the library runs, the source packages of
# the code linked in statically, the overview page, the README, the links, the completion.
status=0
deb() { ls "$work"/"$1"_*.deb | grep -v -- '-dbgsym_'; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
holds() {
  local listing
  listing=$(dpkg-deb -c "$(deb "$1")")
  grep -Eq -- "$2" <<< "$listing" || { echo "$1 does not hold $2"; status=1; }
}
for program in dc procps; do
  field dazuzoveda1 Recommends | grep -Eq "(^|, )$program(,|$)" ||
    { echo "dazuzoveda1 does not recommend $program: $(field dazuzoveda1 Recommends)"; status=1; }
done
compiler_source=$(dpkg-query -W -f='${source:Package}' "$(dpkg-query -S "$(realpath "$(g++ -print-file-name=libstdc++.a)")" | sed 's/: .*//')")
for source in "$compiler_source" glibc; do
  field dazuzoveda1 Built-Using | grep -Eq "(^|, )$source \\(= " ||
    { echo "dazuzoveda1's Built-Using names no $source: $(field dazuzoveda1 Built-Using)"; status=1; }
done
holds dazuzoveda-dev '/usr/share/doc/dazuzoveda-dev/README\.md'
holds dazuzoveda-dev '/usr/share/man/man7/dazuzoveda\.7'
holds dazuzoveda-dev '/usr/share/man/man3/dazuzoveda-variables\.3'
holds dazuzoveda-dev '/usr/lib/[^/]+/libdazuzoveda\.so -> dazuzoveda\.so\.1'
holds kor '/usr/share/bash-completion/completions/kor'
[ $status -eq 0 ] || exit 1
cat > "$work/inside.sh" <<INSIDE
set -euo pipefail
dpkg -i $(ls "$work"/*.deb | grep -v -- '-dbgsym_' | tr '\n' ' ') > /dev/null
"$root/tests/abi/check_install.sh" cmake --installed "$root/tests/abi" /tmp/packages "$cc" /usr
libdir=/usr/lib/\$(dpkg-architecture -qDEB_HOST_MULTIARCH)
"$root/tests/abi/check_linking.sh" "\$libdir/dazuzoveda.so.1" "\$libdir/dazuzoveda/dzv-supervisor" /usr/bin/kor
INSIDE
"$in_sandbox" bash "$work/inside.sh"
