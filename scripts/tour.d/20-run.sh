# Command streams: a pipeline read and fed through kor_popen, its status from kor_pclose.
step run '/bin/ls /etc | /usr/bin/sort -r | /usr/bin/head -n 3'
# head leaves after two lines and yes ends by SIGPIPE: the pipeline's ordinary end.
step run '/usr/bin/yes | /usr/bin/head -n 2'
printf 'fed through a write-mode stream\n' | step run -m w '/usr/bin/tr a-z A-Z | /usr/bin/rev'
step run -m rr '/bin/ls /no/such/dir | /usr/bin/wc -l'
step run '/bin/true | /etc/passwd'
step run 'ls | /usr/bin/wc -l'
