# Per-thread random numbers: every thread starts from one fixed image, and a seed restarts
# the calling thread's sequence; the low 14 bits of a seed only shift where it starts.
step random --count 3
step random --seed 0 --count 2
step random --seed 1 --count 1
step random --seed 42 --count 3 --threads 3
step random --below 10 --count 5
