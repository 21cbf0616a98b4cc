# String-keyed hash table: a fixed number of buckets, chains listed newest first; a key is
# stored once, and ab, abc and a are three different keys.
step hash --buckets 1 ab=first abc=second ab=again --find ab --find abc --find a
step hash --buckets 4 alpha=1 beta=2 gamma=3 delta=4 --find gamma --find omega
step hash --buckets 0
step hash disk=c0t0d0 nic=e1000g0 --find nic --value
# One line per key looked up, an empty one for a key that is not there.
step hash disk=c0t0d0 nic=e1000g0 --find nic --find tape --find disk --value
