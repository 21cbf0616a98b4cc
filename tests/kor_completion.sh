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
[ -z "$path" ] || offers "kor dev driver " "$path"
[ -z "$(offered "kor hash --buckets ")" ] || { echo "a number is completed from words"; failed=1; }
exit $failed
