#!/usr/bin/env bash
# The version is written once, in api.h; the Debian changelog and NEWS, which cannot read it,
# must name the same one at their top.   check_version.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
part() { sed -n "s/^#define DAZUZOVEDA_VERSION_$1 \([0-9]*\)\$/\1/p" "$root/include/dazuzoveda/api.h"; }
version=$(part MAJOR).$(part MINOR).$(part PATCH)
changelog=$(sed -n '1s/^dazuzoveda (\([^)]*\)).*/\1/p' "$root/debian/changelog")
news=$(sed -n '1s/^dazuzoveda //p' "$root/NEWS")
status=0
[ "$changelog" = "$version" ] || { echo "debian/changelog is at '$changelog', api.h at $version"; status=1; }
[ "$news" = "$version" ] || { echo "NEWS begins with '$news', api.h is at $version"; status=1; }
[ $status -eq 0 ] && echo "version $version everywhere"
exit $status
