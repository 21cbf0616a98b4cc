# Device lookup: this machine's device tree as the library sees it (read from sysfs).
printf '\n$ kor dev tree | head -n 12\n'
"$kor" dev tree | head -n 12 || true
first_driver=$("$kor" dev tree | awk -F'\t' 'NR > 1 && $2 != "-" { print $2; exit }')
first_path=$("$kor" dev tree | awk -F'\t' 'NR > 1 && $2 != "-" { print $1; exit }')
if [ -n "$first_driver" ]; then
  step dev driver "$first_path"
  step dev path-inst "/devices$first_path"
  step dev instances "$first_driver"
  step dev phys "$first_driver" 0
fi
step dev phys c0t0d0s0
step dev node /dev/null
step dev link /dev/stdin
step dev link /dev/null
