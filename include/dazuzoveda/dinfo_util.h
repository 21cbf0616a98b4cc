/*
 * dazuzoveda: device-tree snapshot handles and device node queries.
 *
 * The process keeps one snapshot of the device tree, taken on first demand and never
 * replaced, and one firmware property handle, which callers may close and reopen. The node
 * queries turn device file names ("/dev/..." links and "/devices/..." names) into nodes of
 * that snapshot, driver names and instance numbers. A device path begins with "/" and has
 * neither "/devices" in front nor a ":" minor name behind. Nodes and driver names belong to
 * the shared snapshot, which lives as long as the process: callers never release them.
 * Every function may be called from any thread.
 */
#ifndef DAZUZOVEDA_DINFO_UTIL_H
#define DAZUZOVEDA_DINFO_UTIL_H

#include <dazuzoveda/api.h>
#include <dazuzoveda/devinfo.h>

DZV_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------
 * Shared handles
 * ------------------------------------------------------------------------------------- */

/* Root of the process's snapshot of the whole device tree (with minor nodes and properties),
 * taken on the first call; null when it cannot be taken, and the next call tries again. The
 * snapshot is never refreshed or released: callers must not di_fini it. */
DZV_API di_node_t kor_get_di_root(void) DZV_NOEXCEPT;

/* The same as kor_get_di_root: an existing snapshot is returned unchanged. */
DZV_API di_node_t kor_reinit_di_root(void) DZV_NOEXCEPT;

/* The process's firmware property handle, opened on demand; null when it cannot be opened.
 * Release it only through kor_close_di_prom. */
DZV_API di_prom_handle_t kor_get_di_prom(void) DZV_NOEXCEPT;

/* The same as kor_get_di_prom: after kor_close_di_prom it opens a new handle. */
DZV_API di_prom_handle_t kor_reinit_di_prom(void) DZV_NOEXCEPT;

/* Closes the firmware property handle if one is open. No other thread may be using it. */
DZV_API void kor_close_di_prom(void) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Node queries (on the shared snapshot)
 * ------------------------------------------------------------------------------------- */

/* The node of device file `name`, which must exist:
 * - a "/devices/" name: "/devices", the device path, optionally ":" and a minor name. On a
 *   host without a /devices tree (Linux) the name is looked for under /sys/devices, where a
 *   name with a minor name exists when its node's directory does;
 * - a "/dev/" symbolic link whose text, or the text of a link further along its chain (at
 *   most 100 links), leads into "/devices/": the device path follows the first "/devices/"
 *   component of that text;
 * - otherwise a "/dev/" name that is, or whose links end at, a block or character device
 *   file (as udev lays out /dev: "/dev/vda", "/dev/disk/by-id/...", "/dev/block/254:0",
 *   "/dev/root"): the node that the host's map of device numbers (/sys/dev/block,
 *   /sys/dev/char) gives for the device file's number.
 * A minor name is looked for only after the last ":" of the path's last component, and a node
 * whose own name holds that ":" comes first. Names, paths and link texts (those of
 * /sys/dev included) have at most 1024 characters each; a longer one names no node. Null when
 * the name names no node or cannot be resolved. The working directory is never changed. The lookup costs the same whatever the
 * size of the tree: the snapshot keeps its nodes indexed by device path. */
DZV_API di_node_t kor_get_dinfo_node(const char *name) DZV_NOEXCEPT;

/* Instance number of the node at device path `path` ("/devices" in front allowed, no minor
 * name); -1 when `path` is null, no node has it, or the node has no instance number. This
 * and the other path and driver queries cost the same on any tree (the snapshot keeps its
 * nodes indexed by device path and by driver). */
DZV_API int get_path_to_inst(const char *path) DZV_NOEXCEPT;

/* Driver bound to the node at device path `path` (as for get_path_to_inst), owned by the
 * snapshot; null when `path` is null, no node has it, or no driver is bound. */
DZV_API char *get_driver_name(const char *path) DZV_NOEXCEPT;

/* Instance numbers of every node of `driver`, in the driver's node order, in a new array the
 * caller frees; `*count` receives their number. Null (and `*count` -1) when the driver has no
 * node or the snapshot cannot be taken. */
DZV_API int *returnInst(const char *driver, int *count) DZV_NOEXCEPT;

/* Driver name and instance number of device file `name` (as for kor_get_dinfo_node) as one
 * new text, e.g. "sd3", cut to 127 characters; the caller frees it. Null when no node is
 * found, no driver is bound or the node has no instance number. */
DZV_API char *get_device_driver_inst(const char *name) DZV_NOEXCEPT;

DZV_END_DECLS

#endif
