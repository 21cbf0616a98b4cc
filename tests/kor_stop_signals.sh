#!/bin/sh
# kor run and kor spawn pass a stop signal they get on to what they started, once however
# it came, exit as that ended, and leave nothing running: tests/kor_stop_signals.sh KOR
set -u
kor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# kor copies its pipeline's output in large chunks, so the scripts leave their process ids
# in a file. The clean-up takes a while, as a real one does, and must run once.
cleans_up="trap 'echo caught; /bin/sleep 0.3; echo cleaned-up; exit 0' TERM INT HUP; echo \$\$ > $work/pid; while :; do /bin/sleep 0.05; done"
dies="echo \$\$ > $work/pid; exec /bin/sleep 30"

# start HOW SCRIPT [LAUNCHER...]: kor HOW runs /bin/sh -c SCRIPT in the background (through
# LAUNCHER, if given); korpid is kor's (or the launcher's) process id.
start() {
  how=$1 script=$2
  shift 2
  rm -f "$work/pid"
  if [ "$how" = run ]; then
    "$@" "$kor" run "/bin/sh -c \"$script\"" > "$work/out" 2> "$work/err" &
  else
    "$@" "$kor" spawn /bin/sh -c "$script" > "$work/out" 2> "$work/err" &
  fi
  korpid=$!
  i=0
  while [ ! -s "$work/pid" ] && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  stage=$(cat "$work/pid")
}

# finish WHAT STATUS OUTPUT: waits for kor, which must have exited with STATUS and printed
# OUTPUT; the script's process must be gone. A group's signal may reach the script twice
# (its own, and the one kor or the supervisor passes on: no process can tell them apart), so
# a clean-up that ran twice counts as one.
finish() {
  what=$1 want=$2 output=$3
  status=0
  wait $korpid || status=$?
  said=$(uniq "$work/out")
  if [ "$status" -ne "$want" ] || [ "$said" != "$output" ]; then
    echo "$what: status $status (wanted $want), output '$said' (wanted '$output'):"
    cat "$work/err"
    failed=1
  fi
  if [ -n "$stage" ] && kill -0 "$stage" 2> /dev/null; then
    echo "$what: its stage $stage outlived it"
    kill -KILL "$stage"
    failed=1
  fi
}

clean="caught
cleaned-up"
for how in run spawn; do
  for signal in TERM INT HUP; do
    start $how "$cleans_up"
    kill -$signal $korpid
    finish "kor $how, SIG$signal to kor" 0 "$clean"
  done
  start $how "$dies"
  kill -TERM $korpid
  finish "kor $how, SIGTERM to kor" 143 ""
  start $how "$dies"
  kill -INT $korpid
  finish "kor $how, SIGINT to kor" 130 ""

  # A harness stops kor's whole group, then kor: one stop, one clean-up, nothing killed.
  start $how "$cleans_up" setsid
  sleep 0.1
  /bin/kill -TERM -- -$korpid
  sleep 0.05
  kill -TERM $korpid
  finish "kor $how, SIGTERM to its group, then to kor" 0 "$clean"
done

# timeout(1) signals kor and then its whole group: sort still removes its temporary files.
mkdir "$work/sort"
seq 1 16000000 > "$work/big"  # seconds of sorting, also in the C locale
status=0
timeout 0.5 "$kor" run "/usr/bin/sort -S 1M -T $work/sort $work/big" > /dev/null 2> "$work/err" || status=$?
if [ $status -ne 124 ] || [ -n "$(ls -A "$work/sort")" ]; then
  echo "timeout kor run sort: status $status (wanted 124), left: $(ls "$work/sort" | wc -l) files"
  cat "$work/err"
  failed=1
fi

# A stage that ignores SIGTERM still ends at timeout's kill.
status=0
timeout -k 1 0.3 "$kor" run "/bin/sh -c \"trap '' TERM; exec /bin/sleep 29.75\"" 2> "$work/err" || status=$?
if [ $status -ne 137 ] || pgrep -f "^/bin/sleep 29.75$" > /dev/null; then
  echo "timeout -k kor run: status $status (wanted 137), or the stage runs on"
  cat "$work/err"
  failed=1
fi
exit $failed
