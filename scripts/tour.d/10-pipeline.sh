# Command lines without a shell: how a line is cut and staged, and a quiet spawn.
step split '/bin/ls -l /etc | /usr/bin/sort -k5 -n "|" | /usr/bin/tail -n 3 > /tmp/largest'
step split --mode rr '/bin/cat < /etc/hostname >> /tmp/names'
step split 'ls -l | /usr/bin/wc -l'
step spawn /bin/sh -c 'echo "stderr is /dev/null here" >&2; echo "env: $(/usr/bin/env | /usr/bin/wc -l) variables"; exit 3'
step spawn /bin/sh -c 'kill -KILL $$'
step spawn /no/such/program
