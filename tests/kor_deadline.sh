#!/bin/sh
# kor run and kor spawn with --timeout: what outlasts its time is stopped once, cleans up (and
# what its clean-up says still comes out), is killed after --kill-after when it ignores the
# stop, nothing is left running, and kor exits 124 as timeout(1) does (137 after a kill).
#   tests/kor_deadline.sh KOR
set -u
kor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect WHAT STATUS OUTPUT KOR-ARGS...: kor KOR-ARGS exits with STATUS, writes OUTPUT on
# standard output, and leaves no process behind that wrote its pid into $work/pid.
expect() {
  what=$1 want=$2 output=$3
  shift 3
  rm -f "$work/pid"
  status=0
  "$kor" "$@" > "$work/out" 2> "$work/err" || status=$?
  said=$(cat "$work/out")
  if [ "$status" -ne "$want" ] || [ "$said" != "$output" ]; then
    echo "$what: status $status (wanted $want), output '$said' (wanted '$output'):"
    cat "$work/err"
    failed=1
  fi
  if [ -s "$work/pid" ] && kill -0 "$(cat "$work/pid")" 2> /dev/null; then
    echo "$what: its program $(cat "$work/pid") outlived kor"
    kill -KILL "$(cat "$work/pid")"
    failed=1
  fi
}

# A minute's work that cleans up on SIGTERM, and one that ignores SIGTERM.
cleans_up="trap 'echo cleaned-up; exit 0' TERM; echo \$\$ > $work/pid; i=0; while [ \$i -lt 1200 ]; do /bin/sleep 0.05; i=\$((i + 1)); done"
ignores="trap '' TERM; echo \$\$ > $work/pid; exec /bin/sleep 60"

expect "kor run in time" 0 "in time" run --timeout 5 "/bin/echo in time"
expect "kor run, no limit" 0 "no limit" run --timeout 0 "/bin/echo no limit"
expect "kor run past its time" 124 "cleaned-up" run --timeout 0.3 "/bin/sh -c \"$cleans_up\""
expect "kor run, a stage that ignores the stop" 137 "" \
  run --timeout 0.3 --kill-after 0.2 "/bin/sh -c \"$ignores\" | /bin/cat"
expect "kor run -m w past its time" 124 "cleaned-up" \
  run -m w --timeout 0.3 "/bin/sh -c \"$cleans_up\""
expect "kor spawn in time" 3 "" spawn --timeout 5 /bin/sh -c "exit 3"
expect "kor spawn past its time" 124 "cleaned-up" spawn --timeout 0.3 /bin/sh -c "$cleans_up"
expect "kor spawn, a program that ignores the stop" 137 "" \
  spawn --timeout 0.3 --kill-after 0.2 /bin/sh -c "$ignores"
for bad in "" x 1x -1 1.2.3 . 1m30s 25d; do
  expect "kor run --timeout '$bad'" 2 "" run --timeout "$bad" /bin/true
done
expect "kor run --kill-after alone" 2 "" run --kill-after 1 /bin/true

# sort stopped at its time removes its temporary files.
mkdir "$work/sort"
seq 1 16000000 > "$work/big"  # seconds of sorting, also in the C locale
status=0
"$kor" run --timeout 0.5 "/usr/bin/sort -S 1M -T $work/sort $work/big" > /dev/null 2> "$work/err" || status=$?
if [ $status -ne 124 ] || [ -n "$(ls -A "$work/sort")" ]; then
  echo "kor run --timeout 0.5 sort: status $status (wanted 124), left: $(ls "$work/sort" | wc -l) files"
  cat "$work/err"
  failed=1
fi
exit $failed
