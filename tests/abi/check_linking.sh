#!/usr/bin/env bash
# How the shipped objects are linked: the shared object needs no C++ runtime (it is linked in
# and hidden), the supervisor is a static position-independent program with full RELRO, and
# kor's run path has no empty entry (which the loader takes for the working directory).
#   check_linking.sh SO SUPERVISOR KOR
set -euo pipefail
so=$1 supervisor=$2 kor=$3
status=0
say() { echo "$*"; status=1; }

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for runtime in libstdc++ libgcc_s; do
  if grep -q "^$runtime" <<< "$needed"; then say "$so needs $runtime"; fi
done

header=$(readelf -h "$supervisor")
grep -q 'Type: *DYN' <<< "$header" || say "$supervisor is not position-independent: $(grep Type: <<< "$header")"
segments=$(readelf -lW "$supervisor")
grep -q ' INTERP ' <<< "$segments" && say "$supervisor asks for a program interpreter (not static)"
grep -q ' GNU_RELRO ' <<< "$segments" || say "$supervisor has no RELRO segment"
dynamic=$(readelf -d "$supervisor")
grep -q '(FLAGS) *BIND_NOW' <<< "$dynamic" || grep -q '(FLAGS_1) .*NOW' <<< "$dynamic" ||
  say "$supervisor is not bound at start (no BIND_NOW): RELRO is partial"
grep -q '(NEEDED)' <<< "$dynamic" && say "$supervisor needs shared libraries"

run_path=$(readelf -d "$kor" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
if [ -n "$run_path" ]; then
  case ":$run_path:" in
    *::*) say "$kor's run path '$run_path' has an empty entry (the working directory)" ;;
  esac
fi
[ $status -eq 0 ] && echo "no C++ runtime needed; supervisor static-pie, full RELRO; run path '$run_path'"
exit $status
