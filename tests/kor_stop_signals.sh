#!/bin/sh
# kor run and kor spawn pass a SIGTERM they get on to what they started, exit as it ended,
# and leave nothing running: tests/kor_stop_signals.sh KOR
set -u
kor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# kor copies its pipeline's output in large chunks, so the scripts leave their process ids
# in a file.
cleans_up="trap 'echo cleaned-up; exit 0' TERM; echo \$\$ > $work/pid; while :; do /bin/sleep 0.05; done"
dies="echo \$\$ > $work/pid; exec /bin/sleep 30"

# check HOW SCRIPT STATUS OUTPUT: kor HOW runs /bin/sh -c SCRIPT; once the script has left
# its process id, kor gets SIGTERM, then must exit with STATUS and the output OUTPUT, and the
# script's process must be gone.
check() {
  how=$1 script=$2 want=$3 output=$4
  rm -f "$work/pid"
  if [ "$how" = run ]; then
    "$kor" run "/bin/sh -c \"$script\"" > "$work/out" 2> "$work/err" &
  else
    "$kor" spawn /bin/sh -c "$script" > "$work/out" 2> "$work/err" &
  fi
  korpid=$!
  i=0
  while [ ! -s "$work/pid" ] && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  stage=$(cat "$work/pid")
  kill -TERM $korpid
  status=0
  wait $korpid || status=$?
  said=$(cat "$work/out")
  if [ "$status" -ne "$want" ] || [ "$said" != "$output" ]; then
    echo "kor $how: status $status (wanted $want), output '$said' (wanted '$output'):"
    cat "$work/err"
    failed=1
  fi
  if [ -n "$stage" ] && kill -0 "$stage" 2> /dev/null; then
    echo "kor $how: its stage $stage outlived it"
    kill -KILL "$stage"
    failed=1
  fi
}

for how in run spawn; do
  check $how "$cleans_up" 0 cleaned-up
  check $how "$dies" 143 ""
done
exit $failed
