# Usage errors end in status 2 and name what was not understood.
step bogus
step dev bogus
step random --count many
