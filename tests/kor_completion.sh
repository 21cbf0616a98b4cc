#!/usr/bin/env bash
# kor's bash completion against kor itself: every command, subcommand and long option that the
# help lists is offered where it may be typed, stream modes after -m, and device names,
# device paths and drivers of this machine where a command takes one.
#   tests/kor_completion.sh KOR COMPLETION-FILE
set -uo pipefail
kor=$1
# shellcheck source=/dev/null
. "$2"
failed=0

# offered LINE: what completing LINE offers, one a line ("kor dev " completes a new word).
offered() {
  read -r -a COMP_WORDS <<< "$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$kor
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kor
  printf '%s\n' "${COMPREPLY[@]}"
}

# offers LINE WORD...: completing LINE offers every WORD.
offers() {
  local line=$1 word got
  shift
  got=$(offered "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<< "$got" || { echo "'$line<TAB>' does not offer $word (offers: $(echo $got))"; failed=1; }
  done
}

# The subcommands and the long options a command's help lists.
subcommands() { "$kor" "$@" --help | awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z0-9]/ { print $1 }'; }
long_options() { "$kor" "$@" --help | grep -oE '^ +(-[a-z],)?--[a-z-]+' | sed 's/.*--/--/'; }

mapfile -t commands < <(subcommands)
[ ${#commands[@]} -gt 10 ] || { echo "kor --help lists only: ${commands[*]}"; exit 1; }
offers "kor " "${commands[@]}" --version
for command in "${commands[@]}"; do
  mapfile -t subs < <(subcommands "$command")
  if [ ${#subs[@]} -gt 0 ]; then
    offers "kor $command " "${subs[@]}"
    for sub in "${subs[@]}"; do
      mapfile -t options < <(long_options "$command" "$sub")
      offers "kor $command $sub --" "${options[@]}"
    done
  else
    [ "$command" = spawn ] && continue  # the program's own words follow
    mapfile -t options < <(long_options "$command")
    offers "kor $command --" "${options[@]}"
  fi
done

offers "kor run -m " r rr w wr
offers "kor spawn --" --timeout --kill-after
offers "kor split --mode r" r rr
offers "kor dev node /dev/nu" /dev/null
# The machine's own tree: its first driver and its first device path.
driver=$("$kor" dev tree 2> /dev/null | awk -F'\t' 'NR > 1 && $2 != "-" { print $2; exit }')
path=$("$kor" dev tree 2> /dev/null | awk -F'\t' 'NR == 2 { print $1 }')
[ -z "$driver" ] || offers "kor dev instances " "$driver"
[ -z "$driver" ] || offers "kor dev phys " "$driver"
# A device path is completed one component at a time, as a file name is.
offers "kor dev driver " /
if [ -n "$path" ]; then
  component=/${path#/}; component=${component#/}; component=/${component%%/*}
  if [ "$component" = "$path" ]; then offers "kor dev driver /" "$path"
  else offers "kor dev driver /" "$component/"; fi
  deeper=$(offered "kor dev driver /" | grep -c '^/[^/]*/.' || true)
  [ "$deeper" -eq 0 ] || { echo "'kor dev driver /<TAB>' offers paths two components deep"; failed=1; }
  offers "kor dev driver $path" "$path"
fi
# A command of one argument is offered no second one; the options are still there.
[ -z "$(offered "kor dev node /dev/null " | grep '^/')" ] ||
  { echo "'kor dev node /dev/null <TAB>' offers a second name"; failed=1; }
offers "kor dev node /dev/null --" --json --value
[ -z "$(offered "kor dev instances x " | grep -v '^-')" ] || { echo "a second driver is offered"; failed=1; }
[ -z "$driver" ] || [ -z "$(offered "kor dev phys $driver 0 " | grep -v '^-')" ] ||
  { echo "'kor dev phys DRIVER 0 <TAB>' offers a third word"; failed=1; }
offers "kor tmp name /" /tmp
# bash cuts words at ':' as well: a device path with one is completed whole from the line,
# and bash is given what follows its last ':'.
colon_path=$("$kor" dev tree 2> /dev/null | awk -F'\t' 'NR > 1 && $1 ~ /^\/[^\/]*:/ { print $1; exit }')
if [ -n "$colon_path" ]; then
  first=${colon_path#/}; first=/${first%%/*}  # its first component, /NAME:NUMBER
  typed=${first:0:$((${#first} - 1))}          # all of it but the last character
  COMP_LINE="$kor dev driver $typed" COMP_POINT=${#COMP_LINE}
  COMP_WORDS=("$kor" dev driver "${typed%%:*}" : "${typed#*:}") COMP_CWORD=5 COMPREPLY=()
  _kor
  unset COMP_LINE COMP_POINT
  printf '%s\n' "${COMPREPLY[@]}" | grep -qxE -- "${first##*:}/?" ||
    { echo "'kor dev driver $typed<TAB>' offers '${COMPREPLY[*]}', not ${first##*:}"; failed=1; }
fi
exit $failed
