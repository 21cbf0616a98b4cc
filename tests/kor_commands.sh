#!/usr/bin/env bash
# kor from a shell: each family's command answers; data comes on standard output and every
# diagnostic on standard error; the exit status is 0 for success, 1 for a failed lookup or
# call, 2 for a usage error, the program's own for spawn; odd input ends in a status, never a
# signal (but the one a closed pipe sends). With IN_SANDBOX, what needs the machine's fixed
# paths changed is tried inside the test sandbox too: tests/kor_commands.sh KOR [IN_SANDBOX]
set -uo pipefail
kor=$(realpath "$1")
in_sandbox=${2:-}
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
expect 2 '' -- dev phys serial8250 x
expect 2 '' -- random --seed ''
expect 2 '' -- dev tree extra
expect 2 '' -- config get p --json --value
# A number outside what an option takes is misuse, whichever option; a word that is no
# number is not called out of range.
expect 2 '' -- random --count -1
expect 2 '' -- random --count many
stderr_has "'many' is not a whole number"
expect 2 '' -- hash --buckets -1
stderr_has '-1 is not in the range'
expect 2 '' -- config param p o -1
expect 2 '' -- host bind -3
expect 2 '' -- run -m bogus /bin/true
stderr_has "'bogus' is not a stream mode"
expect 2 '' -- split -m bogus /bin/true
# Every usage error in one wording, kor's: "kor COMMAND: what is wrong", in lower case, with
# the word named, then where to read more.
while IFS='|' read -r args said; do
  # shellcheck disable=SC2086 # the words of the case
  expect 2 '' -- $args
  [ "$(head -n 1 "$work/err")" = "$said" ] ||
    { echo "kor $args: said '$(head -n 1 "$work/err")', wanted '$said'"; failed=1; }
  grep -q "^'kor .*--help' " "$work/err" || { echo "kor $args: no pointer to --help"; failed=1; }
done <<'CASES'
-j|kor: unknown option '-j'
hash --nope|kor hash: unknown option '--nope'
hash -j|kor hash: unknown option '-j'
dev tree extra|kor dev tree: unexpected argument 'extra'
dev node|kor dev node: missing argument NAME
random --seed|kor random: --seed needs a value
random --seed 1 --seed 2|kor random: --seed is given more than once
config get p --json --value|kor config get: --json and --value cannot be given together
dev tree --json=x|kor dev tree: --json takes no value
run /bin/true -m w|kor run: option '-m' after the arguments (options come first)
spawn|kor spawn: missing argument PROGRAM
hash k|kor hash: PAIRS: 'k' is not KEY=VALUE
random --seed x|kor random: --seed: 'x' is not a 64-bit unsigned number
CASES

# Help: every command listed, every command and subcommand with an example.
help=$("$kor" --help)
commands="split spawn run config option dev harness host tmp hash random base escape"
for command in $commands; do
  grep -Eq "^  $command " <<< "$help" || { echo "kor --help lists no $command"; failed=1; }
done
all_commands=($commands "config where" "config list" "config get" "config entries" \
  "config param" "dev tree" "dev node" "dev path-inst" "dev driver" "dev instances" "dev phys" \
  "dev link" "harness status" "harness check" "host swap" "host arcsize" "host release" \
  "host version-ok" "host bind" "host fd-limit" "tmp name" "tmp create" "tmp delete" \
  "base 2to10" "base 10to2")
for command in "${all_commands[@]}"; do
  # shellcheck disable=SC2086 # the words of a nested command
  "$kor" $command --help 2> /dev/null | grep -q '^Example:' ||
    { echo "kor $command --help gives no example"; failed=1; }
done

# Help fits a terminal of 80 columns.
for command in "" "${all_commands[@]}"; do
  # shellcheck disable=SC2086 # the words of a nested command
  wide=$("$kor" $command --help 2> /dev/null | awk 'length > 80')
  [ -z "$wide" ] || { echo "kor $command --help is wider than 80 columns:"; echo "$wide"; failed=1; }
done

# Command lines, spawn and run.
# kor's options end at the program's name (spawn) or the command line (run), as env(1)'s do:
# what follows is the program's, "--help" and "--" included.
expect 0 '^x --help$' -- spawn /bin/echo x --help
expect 0 '^-- x$' -- spawn -- /bin/echo -- x
expect 0 'Usage: /bin/echo' -- spawn /bin/echo --help
expect 0 '^x --help$' -- run '/bin/echo x --help'
expect 0 '^2 commands$' -- split '/bin/echo x | /bin/cat "y z"'
expect 0 '"out_file": "/tmp/o", "flags": \["STAGE_OUT_TRUNC"\]' -- split --json '/bin/echo x | /bin/cat "y z" > /tmp/o'
json
expect 1 '"stages": null' -- split --json '/bin/echo x | /no/such/program'
json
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

# Data utilities.
expect 0 '^find k: v$' -- hash k=v --find k
expect 0 '^v$' -- hash k=v --find k --value
expect 1 '' -- hash =v
stderr_has "insert '': -1"
expect 1 '^find k: v$' -- hash k=v --find k --find none
expect 1 '"found": \[\{"key": "k", "value": "v"\}, \{"key": "none", "value": null\}\]' -- \
  hash k=v --find k --find none --json
json
# One line per question, in order, an empty one where there is no answer.
expect 1 '^1$' -- hash a=1 b=2 --find a --find x --find b --value
[ "$(cat "$work/out")" = $'1\n\n2' ] || { echo "hash --value lost the places:"; cat "$work/out"; failed=1; }
stderr_has "find 'x': not found"
expect 1 '' -- hash --buckets 0
expect 2 '' -- hash --buckets 99999999999
expect 0 '^([0-9A-F]{16}) \1$' -- random --seed 42 --count 1 --threads 2
expect 0 '^11111111$' -- base 10to2 255
expect 1 '^$' -- base 2to10 12
expect 1 '^$' -- base 10to2 "12 34"
# Digits that are no number are a question without an answer, not misuse.
expect 1 '^$' -- base 10to2 abc
stderr_has 'cannot convert "abc"'
expect 1 '^5$' -- base 2to10 101 102 11
[ "$(cat "$work/out")" = $'5\n\n3' ] || { echo "base lost the places:"; cat "$work/out"; failed=1; }
stderr_has 'cannot convert "102"'
# A reader that leaves early ends kor as it ends other programs: by SIGPIPE, without a word
# (the calculator's start installs a SIGPIPE handler of its own).
many=$(printf '18446744073709551615 %.0s' $(seq 2000))  # more output than a pipe holds
for command in "base 10to2 255 1" "base 10to2 $many" "escape a,b"; do
  # shellcheck disable=SC2086 # the command's words
  (sleep 0.3; exec "$kor" $command 2> "$work/err") | true
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 141 ] || [ -s "$work/err" ]; then
    echo "kor ${command:0:30} into a closed pipe: status $status (wanted 141), standard error:"
    cat "$work/err"; failed=1
  fi
done
expect 0 '^a\\,b$' -- escape a,b

# Device lookup: a machine's tree is whatever it is, but its JSON is JSON.
driver=$("$kor" dev tree 2> /dev/null | awk -F'\t' 'NR > 1 && $2 != "-" { print $2; exit }')
expect 0 'not a symbolic link' -- dev link /dev/null
expect 0 '^-1$' -- dev link /dev/stdin --value
expect 1 '' -- dev link "$work/none"
if "$kor" dev tree > /dev/null 2>&1; then  # a machine without a device tree has no records
  expect 0 '^\[' -- dev tree --json
  json
fi
expect 1 '' -- dev path-inst /no/such/node
# Every command that prints fields prints them as JSON too.
for command in "dev node /dev/null" "dev link /dev/stdin" "config where" "host version-ok" \
  "harness check $$"; do
  # shellcheck disable=SC2086 # the command's words
  "$kor" $command --json > "$work/out" 2> /dev/null
  json
done
expect 0 '"name": "/dev/null"' -- dev node /dev/null --json
expect 0 '"check_link": -1' -- dev link /dev/stdin --json
if [ -n "$driver" ]; then
  expect 0 '"instances": \[' -- dev instances "$driver" --json
  json
  expect 0 '"paths": \[' -- dev phys "$driver" --json
  json
fi

# Harness and host.
expect 0 'total swap' -- host swap
expect 0 '"total_swap_mb": [0-9]+' -- host swap --json
json
expect 0 '^-?[0-9]+$' -- host release --value
# Linux names no supported release: the answer is no, and says so on standard error.
expect 1 'kor_check_version\(\) = 0' -- host version-ok
stderr_has 'is not supported'
expect 0 '"release"' -- host release --json
json
"$kor" harness status --json > "$work/out" 2> /dev/null
json
# No harness runs here (no PID file): the answer, and why, on standard error.
if [ ! -e /var/dravik/kor.pid ]; then
  expect 1 '^no harness' -- harness status
  stderr_has 'kor harness status: no harness: /var/dravik/kor.pid cannot be read'
  expect 1 '= 0: not a harness' -- harness check $$
  stderr_has "process $$: not a harness"
fi
expect 1 '' -- tmp name "$work" ../escape
stderr_has 'must not hold a "/"'
expect 0 '^created ' -- tmp create "$work/t"
expect 1 '' -- tmp create "$work/t"

# Test configuration and the suite options.
printf 'p\tAll=v,nic=n\np\tspeed=fast\n' > "$work/dravik.conf"
printf 'Key = 7\n' > "$work/dravik_options.conf"
export KOR_CONF_DIR=$work
expect 0 '^  All = "v"$' -- config list
expect 0 '"options": \[\{"name": "All", "value": "v"\}' -- config list --json
json
expect 0 '"state": "read"' -- config where --json
json
expect 0 '^n$' -- config get p nic3 --value
expect 0 '"value": "n"' -- config get p nic3 --json
json
expect 1 '' -- config get none --value
stderr_has 'no option of none applies'
expect 1 'none for no device' -- config get none
stderr_has 'no option of none applies'
expect 1 '"value": null' -- config get none --json
json
stderr_has 'no option of none applies'
# JSON keeps every byte: a text that is not UTF-8 is an array of its byte values, valid
# UTF-8 passes as it is, and every file's value is the merged one, without the line's end.
printf 'q\tAll=caf\351\nr\tAll=\303\251t\303\251\n' >> "$work/dravik.conf"
expect 0 '"value": \[99, 97, 102, 233\]' -- config get q --json
json
[ "$(jq -r '.files.locations[2].value' "$work/out")" = "$(jq -r '.files.value' "$work/out")" ] ||
  { echo "config get --json: a file's value differs from the merged one:"; cat "$work/out"; failed=1; }
expect 0 '"value": "été"' -- config get r --json
json
printf 's\tpath=C:\\dir,quote="x"\n' >> "$work/dravik.conf"
expect 0 '^"C:\\\\dir"$' -- config param s path 0
expect 0 '^"\\"x\\""$' -- config param s quote 0
# The round trip through jq: a name of the byte 0xE9 and the UTF-8 name "é" stay two names,
# and each, rebuilt from the JSON, finds its own record.
printf 'caf\351\tAll=latin1\ncaf\303\251\tAll=utf8\n' >> "$work/dravik.conf"
expect 0 '^\[' -- config list --json
json
for value in latin1 utf8; do
  name=$(jq -r --arg v "$value" '.[] | select(.options[0].value == $v) | .name |
    if type == "array" then map("\\" + ("00" + (. / 64 | floor | tostring) +
      (. % 64 / 8 | floor | tostring) + (. % 8 | tostring))[-3:]) | join("") else . end' \
    "$work/out")
  # shellcheck disable=SC2059 # the octal escapes are the point
  printf -v name "$name"
  got=$("$kor" config get "$name" --value 2> /dev/null)
  [ "$got" = "$value" ] || { echo "config list --json: the $value name found '$got'"; failed=1; }
done
expect 0 '^2$' -- config entries p
expect 0 '"entries": 2' -- config entries p --json
json
expect 0 '^fast$' -- config param p speed 1 --value
expect 1 '' -- config param p none 1
expect 0 '^7$' -- option key
expect 1 '' -- option none
unset KOR_CONF_DIR

# Inside the test sandbox (a throwaway copy of the machine's root): every help example works
# as pasted, or its help says what it needs (and then it is at least no usage error); a
# temporary directory of another user is refused with the reason; a missing program the
# library runs is named with its Debian package.
if [ -n "$in_sandbox" ]; then
  mkdir "$work/bin"
  ln -s "$kor" "$work/bin/kor"
  # One line per example: "needs" or "plain", a tab, the example.
  for command in "${all_commands[@]}"; do
    # shellcheck disable=SC2086 # the words of a nested command
    "$kor" $command --help 2> /dev/null | awk '
      /^Example:/ { getline; line = substr($0, 3); getline; print ($0 ~ /^\(needs /) ? "needs" : "plain", line; exit }' OFS='\t'
  done > "$work/examples"
  cat > "$work/inside.sh" <<INSIDE
set -u
export PATH="$work/bin:\$PATH"
failed=0
# say STATUS PATTERN -- COMMAND...: the command exits with STATUS and says PATTERN on
# standard error.
say() {
  local want=\$1 pattern=\$2 status
  shift 3
  "\$@" > "$work/in.out" 2> "$work/in.err" < /dev/null
  status=\$?
  if [ \$status -ne "\$want" ] || ! grep -Eq -- "\$pattern" "$work/in.err"; then
    echo "\$*: status \$status (wanted \$want), standard error lacks /\$pattern/:"
    cat "$work/in.out" "$work/in.err"; failed=1
  fi
}
while IFS=\$'\\t' read -r kind line; do
  (cd "$work" && bash -c "\$line") > "$work/in.out" 2>&1 < /dev/null
  status=\$?
  if [ \$status -eq 2 ] || { [ "\$kind" = plain ] && [ \$status -ne 0 ]; }; then
    echo "example '\$line': status \$status:"; cat "$work/in.out"; failed=1
  fi
done < "$work/examples"
mkdir -p /tmp/dravik
chown 65534 /tmp/dravik
chmod 0755 /tmp/dravik
say 1 'no name in /tmp/dravik: the directory is unusable: it is owned by user 65534.*, mode 0755' -- kor tmp name
chown 0 /tmp/dravik
chmod 0777 /tmp/dravik
say 1 'owned by user 0 \\(root\\), mode 0777' -- kor tmp name
rm -f /usr/bin/dc
say 1 '/usr/bin/dc: .*\\(Debian package dc\\)' -- kor base 10to2 1
# A FIFO planted where the PID file belongs is no PID file, and is never waited on.
mkdir -p /var/dravik
mkfifo /var/dravik/kor.pid
say 1 'no harness: /var/dravik/kor.pid cannot be read \\(Invalid argument\\)' -- \
  timeout 10 kor harness status
rm -f /var/dravik/kor.pid
rm -f /bin/ps /usr/bin/ps
say 1 '/bin/ps: .*\\(Debian package procps\\)' -- kor harness check 1
! grep -q 'not found' "$work/in.err" || { echo "the shell's complaint reached the user"; failed=1; }
exit \$failed
INSIDE
  "$in_sandbox" bash "$work/inside.sh" > "$work/sandbox.log" 2>&1 ||
    { echo "in the sandbox:"; cat "$work/sandbox.log"; failed=1; }
fi

if "$kor" escape x > /dev/full 2> /dev/null; then
  echo "kor escape x > /dev/full: status 0 though nothing was written"; failed=1
fi
exit $failed
