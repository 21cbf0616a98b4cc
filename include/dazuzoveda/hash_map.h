/*
 * dazuzoveda: a string-keyed hash table.
 *
 * Keys and values are byte strings of explicit length (any bytes, zero bytes included); the
 * table keeps its own copies of both. The number of buckets is fixed when the table is made,
 * collisions are chained, and there is no removal of single keys. Failures are reported by the
 * result and errno (EINVAL, ENOMEM, EEXIST, ENOENT); errno is set only on failure.
 *
 * The records below may be walked by callers: bucket i holds the chain of the keys whose hash
 * modulo size is i, newest first. Everything in them belongs to the table and is released by
 * destroy_hash only.
 *
 * No locks: a table must not be modified while another thread uses it; concurrent find_hash
 * calls on a table that nobody modifies are safe.
 */
#ifndef DAZUZOVEDA_HASH_MAP_H
#define DAZUZOVEDA_HASH_MAP_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

struct list_node;

/* One stored key and its value. */
typedef struct hash_entry {
  char *key;   /* the table's copy of the key: exactly key_len bytes, no terminator added */
  int key_len; /* at least 1 */
  char *value; /* the table's copy of the value: exactly the length given at insertion, no
                  terminator added; that length is not stored */
} hash_entry;

/* One link of a bucket's chain. */
typedef struct list_node {
  hash_entry *entry;
  struct list_node *next; /* null at the chain's end */
} list_node;

/* A table: size buckets, each the head of a chain or null. */
typedef struct hash_table {
  list_node **buckets;
  int size; /* at least 1, fixed for the table's life */
} hash_table;

/* A new empty table of n buckets, released with destroy_hash. Null with errno EINVAL when n is
 * below 1, ENOMEM when memory runs out. */
DZV_API hash_table *create_hash(int n) DZV_NOEXCEPT;

/* Stores a copy of key (key_len bytes) with a copy of value (value_len bytes).
 * Returns 0 when stored; -1 (EINVAL) for a null table, key or value or a length below 1;
 * -2 (ENOMEM) when memory runs out; -3 (EEXIST) when the key is already in the table, whose
 * stored value then stays as it was. A failed insertion leaves the table unchanged. */
DZV_API int insert_hash(hash_table *table, const char *key, int key_len, const char *value,
                        int value_len) DZV_NOEXCEPT;

/* The table's copy of the value stored under key (key_len bytes): it stays valid until
 * destroy_hash, must not be released, and writing through it (within the stored length)
 * changes the stored value. Null with errno EINVAL for a null table or key or a length below
 * 1, ENOENT when the key is absent. */
DZV_API char *find_hash(hash_table *table, const char *key, int key_len) DZV_NOEXCEPT;

/* Releases the table with every key and value in it. A null table is accepted. Returns 0. */
DZV_API int destroy_hash(hash_table *table) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
