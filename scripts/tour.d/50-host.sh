# Harness identity, host resources and limits, release checks, temporary files.
step host release
step host version-ok
step host swap
step host swap --json
step host arcsize
step host fd-limit
step host bind 0
step harness status
step harness status --json
step harness check $$
step tmp name /tmp kor-tour-
step tmp create /tmp/kor-tour-$$
step tmp create /tmp/kor-tour-$$
step tmp delete /tmp/kor-tour-$$
