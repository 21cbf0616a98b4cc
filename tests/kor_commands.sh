#!/usr/bin/env bash
# kor from a shell: each family's command answers, failures give a non-zero status and say why
# on standard error, and odd input ends in a status, never a signal: tests/kor_commands.sh KOR
set -uo pipefail
kor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect STATUS PATTERN -- ARGS...: kor ARGS exits with STATUS ("fail": any status from 1 to
# 127, with a word on why) and its standard output matches the extended PATTERN; an empty
# PATTERN means no standard output, and then the why is on standard error.
expect() {
  local want=$1 pattern=$2 status ok=1
  shift 3
  "$kor" "$@" > "$work/out" 2> "$work/err"
  status=$?
  if [ "$want" = fail ]; then
    { [ "$status" -ge 1 ] && [ "$status" -lt 128 ] && [ -s "$work/out" -o -s "$work/err" ]; } ||
      ok=0
  else
    [ "$status" -eq "$want" ] || ok=0
  fi
  if [ -z "$pattern" ]; then
    { [ ! -s "$work/out" ] && [ -s "$work/err" ]; } || ok=0
  else
    grep -Eq -- "$pattern" "$work/out" || ok=0
  fi
  if [ $ok -eq 0 ]; then
    printf 'kor %s: status %d (wanted %s), output:\n' "$*" "$status" "$want"
    cat "$work/out" "$work/err"
    failed=1
  fi
}

expect fail '' --
help=$("$kor" --help)
for command in split spawn run config option dev harness host tmp hash random base escape; do
  grep -Eq "^  $command " <<< "$help" || { echo "kor --help lists no $command"; failed=1; }
done

expect 0 '^2 commands$' -- split '/bin/echo x | /bin/cat "y z"'
expect fail '' -- split '/bin/a "unclosed'
expect 0 'exited with code 3' -- spawn /bin/sh -c 'exit 3'
expect fail 'not started' -- spawn /no/such/program
expect 0 '^fed$' -- run '/bin/echo fed'
expect fail '' -- run -m x /bin/true
expect 0 '^find k: v$' -- hash k=v --find k
expect fail '' -- hash --buckets 0
expect fail '' -- hash --buckets 99999999999
expect 0 '^([0-9A-F]{16}) \1$' -- random --seed 42 --count 1 --threads 2
expect fail '' -- random --seed ''
expect 0 '^11111111$' -- base 10to2 255
expect fail '' -- base 2to10 12
expect 0 '^a\\,b$' -- escape a,b
expect 0 'not a symbolic link' -- dev link /dev/null
expect fail 'does not exist' -- dev link "$work/none"
expect 0 'total swap' -- host swap
expect fail '' -- tmp name "$work" ../escape
expect fail '' -- base 10to2 "12 34"
expect 0 '^created ' -- tmp create "$work/t"
expect fail '' -- tmp create "$work/t"

printf 'p\tAll=v\n' > "$work/dravik.conf"
printf 'Key = 7\n' > "$work/dravik_options.conf"
KOR_CONF_DIR=$work expect 0 '^  All = "v"$' -- config list
KOR_CONF_DIR=$work expect 0 '^7$' -- option key
KOR_CONF_DIR=$work expect fail '' -- option none

if "$kor" escape x > /dev/full 2> /dev/null; then
  echo "kor escape x > /dev/full: status 0 though nothing was written"; failed=1
fi
exit $failed
