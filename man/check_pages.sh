#!/usr/bin/env bash
# The manual against the library: every exported name is found in a page, and every page
# formats without a warning. man/check_pages.sh EXPORTED_NAMES_FILE MAN_DIR
set -uo pipefail
names=$1 dir=$2
failed=0

# A function has a page of its own name (a family page or a link to one); a variable is
# declared in a family page's synopsis.
while read -r name _; do
  [ -n "$name" ] || continue
  if [ -f "$dir/man3/$name.3" ]; then
    target=$(sed -n 's/^\.so //p' "$dir/man3/$name.3")
    if [ -n "$target" ] && [ ! -f "$dir/$target" ]; then
      echo "$name.3 sends the reader to $target, which does not exist"; failed=1
    fi
  elif ! grep -Eq "^\.B extern .*[ *]$name;$" "$dir"/man3/*.3; then
    echo "exported $name has no manual page"; failed=1
  fi
done < "$names"

# The overview page names every other page.
overview=$dir/man7/dazuzoveda.7
if [ ! -f "$overview" ]; then
  echo "no overview page man7/dazuzoveda.7"; failed=1
else
  for page in "$dir"/man1/*.1 "$dir"/man3/*.3; do
    grep -q '^\.so ' "$page" && continue
    name=$(basename "$page"); section=${name##*.}; name=${name%.*}
    grep -q "^\.BR ${name//-/\\\\-} ($section)" "$overview" ||
      { echo "dazuzoveda(7) does not name $name($section)"; failed=1; }
  done
fi

# Warnings as lintian sees them, through man(1) when it is there, else straight from groff.
for page in "$dir"/man1/*.1 "$dir"/man3/*.3 "$dir"/man7/*.7; do
  grep -q '^\.so ' "$page" && continue
  if command -v man > /dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 > /dev/null)
  else
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 -rLL=80n "$page" 2>&1)
  fi
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "${page#"$dir"/}" "$warnings"; failed=1
  fi
  sections="NAME SYNOPSIS DESCRIPTION EXAMPLES SEE_ALSO"
  case $page in */man3/*) sections+=" RETURN_VALUE OWNERSHIP ERRORS THREAD_SAFETY" ;; esac
  for section in $sections; do
    section=${section//_/ }
    grep -q "^\.SH $section\$" "$page" || { echo "${page#"$dir"/} has no $section"; failed=1; }
  done
done
exit $failed
