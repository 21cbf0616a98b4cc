/*
 * dazuzoveda: the device-information interface.
 *
 * A snapshot of the host's device tree, read once and then only read: nodes with their
 * device paths (beginning with "/", no "/devices" in front, no ":" minor name behind),
 * driver names and instance numbers, a depth-first walk, and per-driver node lists. The
 * library's device lookups use these operations, and callers may run their own queries on the
 * node handles that kor_get_di_root returns.
 *
 * On Linux a snapshot is read from sysfs: every directory below "/sys/devices" that holds a
 * "uevent" file is a node (the root, "/sys/devices" itself, is the node "/"); its path below
 * "/sys/devices" is its device path; the last component of its "driver" link is its driver
 * name. The walk visits a node before its children, children in byte order of their names.
 * Instance numbers count from 0 per driver in walk order; a node without a driver has -1.
 *
 * Node handles and driver names belong to their snapshot: they stay valid until di_fini on its
 * root and are never released by callers.
 */
#ifndef DAZUZOVEDA_DEVINFO_H
#define DAZUZOVEDA_DEVINFO_H

#include <dazuzoveda/api.h>

DZV_BEGIN_DECLS

/* A node of a snapshot; a snapshot is named by its root node. */
typedef struct di_node *di_node_t;
/* A handle on the firmware (PROM) property store. */
typedef struct di_prom_handle *di_prom_handle_t;

#ifdef __cplusplus
#define DI_NODE_NIL nullptr
#define DI_PROM_HANDLE_NIL nullptr
#else
#define DI_NODE_NIL ((di_node_t)0)
#define DI_PROM_HANDLE_NIL ((di_prom_handle_t)0)
#endif

/* Snapshot flags for di_init: every node, with minor nodes, with properties. */
#define DINFOSUBTREE 0xDF01u
#define DINFOMINOR 0xDF02u
#define DINFOPROP 0xDF04u

/* Walk order for di_walk_node: depth first, a node before its children. */
#define DI_WALK_CLDFIRST 0u
/* Callback verdicts for di_walk_node. */
#define DI_WALK_CONTINUE 0
#define DI_WALK_TERMINATE (-3)

/* Takes a snapshot of the whole device tree; `path` must be "/". `flags` must hold
 * DINFOSUBTREE and may add DINFOMINOR and DINFOPROP. Returns the snapshot's root node (device
 * path "/"), valid until di_fini; null on failure with errno set (EINVAL for bad arguments, or
 * the error of reading the tree, e.g. ENOENT on a host without "/sys/devices"). */
DZV_API di_node_t di_init(const char *path, unsigned int flags) DZV_NOEXCEPT;

/* Releases the snapshot whose root is `root` (null: nothing happens). Its nodes and driver
 * names are invalid afterwards. */
DZV_API void di_fini(di_node_t root) DZV_NOEXCEPT;

/* Calls `callback(node, arg)` for `start` and every node below it, depth first, a node before
 * its children, until the callback returns DI_WALK_TERMINATE (any other verdict goes on).
 * `flags` must be DI_WALK_CLDFIRST. Returns 0; -1 with errno EINVAL for a null start node or
 * callback or another walk order (nothing is visited then). */
DZV_API int di_walk_node(di_node_t start, unsigned int flags, void *arg,
                         int (*callback)(di_node_t node, void *arg)) DZV_NOEXCEPT;

/* The device path of `node`, newly allocated; release it with di_devfs_path_free. Null with
 * errno set on failure (EINVAL for a null node, ENOMEM). */
DZV_API char *di_devfs_path(di_node_t node) DZV_NOEXCEPT;

/* Releases a path from di_devfs_path (null: nothing happens). */
DZV_API void di_devfs_path_free(char *path) DZV_NOEXCEPT;

/* Name of the driver bound to `node`, owned by the snapshot; null when none is bound. */
DZV_API char *di_driver_name(di_node_t node) DZV_NOEXCEPT;

/* Instance number of `node`; -1 when it has none (no driver bound, or a null node). */
DZV_API int di_instance(di_node_t node) DZV_NOEXCEPT;

/* First node, in walk order, of the snapshot of `root` that is bound to driver `driver`; null
 * when there is none (errno EINVAL for a null argument). */
DZV_API di_node_t di_drv_first_node(const char *driver, di_node_t root) DZV_NOEXCEPT;

/* Next node bound to the same driver as `node`, in walk order; null after the last. */
DZV_API di_node_t di_drv_next_node(di_node_t node) DZV_NOEXCEPT;

/* Opens a handle on the firmware property store; release it with di_prom_fini. Null with
 * errno set on failure. */
DZV_API di_prom_handle_t di_prom_init(void) DZV_NOEXCEPT;

/* Releases a handle from di_prom_init (null: nothing happens); it must not be used after. */
DZV_API void di_prom_fini(di_prom_handle_t handle) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
