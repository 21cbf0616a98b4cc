# Device lookup: this machine's device tree as the library sees it (read from sysfs).
printf '\n$ kor dev tree | head -n 12\n'
"$kor" dev tree | head -n 12 || true
printf '\n$ kor dev tree --json | head -n 4\n'
"$kor" dev tree --json | head -n 4 || true
# The first node with a driver bound (awk reads to the end, so kor never meets a closed pipe).
# No tree at all (a machine without sysfs) leaves bound empty rather than ending the tour.
bound=$("$kor" dev tree | awk -F'\t' 'NR > 1 && $2 != "-" && !seen { print $1 "\t" $2; seen = 1 }' ||
  true)
if [ -n "$bound" ]; then
  path=${bound%%$'\t'*} driver=${bound#*$'\t'}
  step dev driver "$path"
  step dev path-inst "/devices$path"
  step dev instances "$driver"
  step dev phys "$driver" 0
fi
step dev phys c0t0d0s0
step dev node /dev/null
step dev link /dev/stdin
step dev link /dev/null
