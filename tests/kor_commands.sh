#!/usr/bin/env bash
# kor from a shell: each family's command answers; data comes on standard output and every
# diagnostic on standard error; the exit status is 0 for success, 1 for a failed lookup or
# call, 2 for a usage error, the program's own for spawn; odd input ends in a status, never a
# signal: tests/kor_commands.sh KOR
set -uo pipefail
kor=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect STATUS PATTERN -- ARGS...: kor ARGS exits with STATUS and its standard output matches
# the extended PATTERN. An empty PATTERN means no standard output; any status other than 0
# must come with a word on standard error.
expect() {
  local want=$1 pattern=$2 status ok=1
  shift 3
  "$kor" "$@" > "$work/out" 2> "$work/err"
  status=$?
  [ "$status" -eq "$want" ] || ok=0
  if [ -z "$pattern" ]; then
    [ ! -s "$work/out" ] || ok=0
  else
    grep -Eq -- "$pattern" "$work/out" || ok=0
  fi
  [ "$status" -eq 0 ] || [ -s "$work/err" ] || ok=0
  if [ $ok -eq 0 ]; then
    printf 'kor %s: status %d (wanted %s), standard output, then standard error:\n' "$*" \
      "$status" "$want"
    cat "$work/out"; echo '--'; cat "$work/err"
    failed=1
  fi
}

# stderr_has PATTERN: the last expect's standard error matches the extended PATTERN.
stderr_has() {
  grep -Eq -- "$1" "$work/err" || { echo "standard error lacks /$1/:"; cat "$work/err"; failed=1; }
}

# json: the last expect's standard output is one JSON text.
json() {
  { [ -s "$work/out" ] && jq empty < "$work/out" 2> /dev/null; } ||
    { echo "not JSON:"; cat "$work/out"; failed=1; }
}

# Usage errors: 2, the unknown word named.
expect 2 '' --
stderr_has 'a command is required'
expect 2 '' -- bogus
stderr_has "^kor: 'bogus' is not a kor command$"
expect 2 '' -- dev bogus
stderr_has "^kor: 'bogus' is not a kor dev command$"
expect 2 '' -- --bogus
expect 2 '' -- hash --nope
expect 2 '' -- hash --buckets x
expect 2 '' -- random --seed ''
expect 2 '' -- dev tree extra
expect 2 '' -- config get p --json --value

# Help: every command listed, every command and subcommand with an example.
help=$("$kor" --help)
commands="split spawn run config option dev harness host tmp hash random base escape"
for command in $commands; do
  grep -Eq "^  $command " <<< "$help" || { echo "kor --help lists no $command"; failed=1; }
done
for command in $commands "config where" "config list" "config get" "config entries" \
  "config param" "dev tree" "dev node" "dev path-inst" "dev driver" "dev instances" "dev phys" \
  "dev link" "harness status" "harness check" "host swap" "host arcsize" "host release" \
  "host version-ok" "host bind" "host fd-limit" "tmp name" "tmp create" "tmp delete" \
  "base 2to10" "base 10to2"; do
  # shellcheck disable=SC2086 # the words of a nested command
  "$kor" $command --help 2> /dev/null | grep -q '^Example:' ||
    { echo "kor $command --help gives no example"; failed=1; }
done

# Command lines, spawn and run.
expect 0 '^2 commands$' -- split '/bin/echo x | /bin/cat "y z"'
expect 1 '' -- split '/bin/a "unclosed'
expect 3 '' -- spawn /bin/sh -c 'exit 3'
stderr_has 'exited with code 3'
expect 0 '^out$' -- spawn /bin/echo out
expect 137 '' -- spawn /bin/sh -c 'kill -KILL $$'
expect 127 '' -- spawn /no/such/program
expect 126 '' -- spawn /etc/passwd
expect 0 '^fed$' -- run '/bin/echo fed'
grep -q kor_pclose "$work/out" && { echo "kor run: the status is data"; failed=1; }
expect 255 '' -- run '/bin/true | /etc/passwd'
stderr_has 'stage 2 /etc/passwd: not started or not reaped'
# run exits as a shell with pipefail: the last stage that failed decides.
expect 1 '' -- run '/bin/true | /bin/false'
stderr_has 'stage 2 /bin/false: exit 1'
expect 3 '' -- run '/bin/sh -c "exit 3" | /bin/cat'
stderr_has 'stage 1 /bin/sh: exit 3'
expect 137 '' -- run '/bin/true | /bin/sh -c "kill -KILL $$"'
stderr_has 'stage 2 /bin/sh: killed by signal 9'
expect 141 '^y$' -- run '/usr/bin/yes | /usr/bin/head -n 1'
expect 0 '^one$' -- run '/bin/echo one'
stderr_has 'stage 1 /bin/echo: exit 0'
expect 1 '' -- run 'relative | /bin/cat'
expect 1 '' -- run -m x /bin/true

# Data utilities.
expect 0 '^find k: v$' -- hash k=v --find k
expect 0 '^v$' -- hash k=v --find k --value
expect 1 '' -- hash =v
stderr_has "insert '': -1"
expect 1 '^find k: v$' -- hash k=v --find k --find none
expect 1 '' -- hash --buckets 0
expect 2 '' -- hash --buckets 99999999999
expect 0 '^([0-9A-F]{16}) \1$' -- random --seed 42 --count 1 --threads 2
expect 0 '^11111111$' -- base 10to2 255
expect 1 '' -- base 2to10 12
expect 1 '' -- base 10to2 "12 34"
expect 0 '^a\\,b$' -- escape a,b

# Device lookup: a machine's tree is whatever it is, but its JSON is JSON.
expect 0 'not a symbolic link' -- dev link /dev/null
expect 0 '^-1$' -- dev link /dev/stdin --value
expect 1 '' -- dev link "$work/none"
if "$kor" dev tree > /dev/null 2>&1; then  # a machine without a device tree has no records
  expect 0 '^\[' -- dev tree --json
  json
fi
expect 1 '' -- dev path-inst /no/such/node

# Harness and host.
expect 0 'total swap' -- host swap
expect 0 '"total_swap_mb": [0-9]+' -- host swap --json
json
expect 0 '^-?[0-9]+$' -- host release --value
expect 0 '"release"' -- host release --json
json
"$kor" harness status --json > "$work/out" 2> /dev/null
json
expect 1 '' -- tmp name "$work" ../escape
stderr_has 'must not hold a "/"'
expect 0 '^created ' -- tmp create "$work/t"
expect 1 '' -- tmp create "$work/t"

# Test configuration and the suite options.
printf 'p\tAll=v,nic=n\np\tspeed=fast\n' > "$work/dravik.conf"
printf 'Key = 7\n' > "$work/dravik_options.conf"
export KOR_CONF_DIR=$work
expect 0 '^  All = "v"$' -- config list
expect 0 '^n$' -- config get p nic3 --value
expect 0 '"value": "n"' -- config get p nic3 --json
json
expect 1 '' -- config get none --value
expect 0 '^2$' -- config entries p
expect 0 '"entries": 2' -- config entries p --json
json
expect 0 '^fast$' -- config param p speed 1 --value
expect 1 '' -- config param p none 1
expect 0 '^7$' -- option key
expect 1 '' -- option none
unset KOR_CONF_DIR

if "$kor" escape x > /dev/full 2> /dev/null; then
  echo "kor escape x > /dev/full: status 0 though nothing was written"; failed=1
fi
exit $failed
