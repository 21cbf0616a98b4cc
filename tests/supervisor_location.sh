#!/bin/sh
# The stream supervisor is the program beside the loaded library, whatever the environment
# and the working directory hold: tests/supervisor_location.sh KOR PROGRAM
set -eu
kor=$1
expected=$(readlink -f "$2")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Decoys wherever a search could look: the working directory, PATH, a library path.
mkdir -p "$dir/dazuzoveda"
for decoy in "$dir/dzv-supervisor" "$dir/dazuzoveda/dzv-supervisor"; do
  printf '#!/bin/sh\ntouch %s/decoy-ran\n' "$dir" > "$decoy"
  chmod +x "$decoy"
done
cd "$dir"
# The stage names its parent, the supervisor, by the program it runs.
seen=$(env PATH="$dir:$PATH" LD_LIBRARY_PATH="$dir" DZV_SUPERVISOR="$dir/dzv-supervisor" \
  "$kor" run '/bin/sh -c "readlink /proc/$PPID/exe"' 2>/dev/null | head -n 1)
if [ -e "$dir/decoy-ran" ]; then
  echo "a decoy supervisor ran" >&2
  exit 1
fi
if [ "$seen" != "$expected" ]; then
  echo "supervisor was '$seen', expected '$expected'" >&2
  exit 1
fi
# Started by hand, the program says what it is for and fails.
if "$2" 2>"$dir/err"; then
  echo "the program ran without arguments" >&2
  exit 1
fi
grep -q "started by kor_popen only" "$dir/err"
echo "supervisor found beside the library: $seen"
