# Data utilities: long numbers through the calculator coprocess, comma escaping.
step base 2to10 1111111111 "$(printf '1%.0s' $(seq 300))"
step base 10to2 255 _10 18446744073709551615
# One line per number, an empty one for a number that is not binary.
step base 2to10 101 1021 11
step escape 'name=a,b,c\,d'
