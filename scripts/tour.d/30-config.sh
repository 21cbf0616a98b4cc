# Test configuration: a sample dravik.conf and dravik_options.conf in a scratch directory,
# named by KOR_CONF_DIR so that the machine's own /etc/dravik/conf is left alone.
conf_tour=$(mktemp -d)
printf '%s\n' '# sample test configuration' \
  "disktest	c1t0d0=quick,c1=thorough,All=standard" \
  "nictest	nic=100M,nic0=1G,All=auto" \
  "slots	slot=0,speed=fast" \
  "slots	slot=1,speed=slow" > "$conf_tour/dravik.conf"
printf 'Timeout = 30 # seconds\nlog_dir: /var/tmp\n' > "$conf_tour/dravik_options.conf"
export KOR_CONF_DIR=$conf_tour
step config where
step config list
step config get disktest c1t0d0s3
step config get disktest c1t5d0s0
step config get nictest nic2
# One answer for a script, and the whole record as JSON.
step config get nictest nic2 --value
step config get disktest c1t0d0s3 --json
step config entries slots
step config entries slots --json
step config param slots speed 1
step option timeout
unset KOR_CONF_DIR
rm -rf "$conf_tour"
