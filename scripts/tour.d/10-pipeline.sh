# Command lines without a shell: how a line is cut and staged, and a quiet spawn.
step split '/bin/ls -l /etc | /usr/bin/sort -k5 -n "|" | /usr/bin/tail -n 3 > /tmp/largest'
step split --mode rr '/bin/cat < /etc/hostname >> /tmp/names'
step split 'ls -l | /usr/bin/wc -l'
# kor spawn exits as its program did, as env(1) does: 3 here, 127 for a missing program.
step spawn /bin/sh -c 'echo "on standard output"; echo "on standard error, never seen" >&2; exit 3'
step spawn /usr/bin/env
step spawn /bin/sh -c 'kill -KILL $$'
step spawn /no/such/program
