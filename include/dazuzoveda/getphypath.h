/*
 * dazuzoveda: physical device paths of disks and driver instances.
 *
 * get_physical_path answers with device paths (beginning with "/", without "/devices" in
 * front and without a minor name behind): one for an ordinary disk or a driver instance, one
 * per route for a disk that the multipath driver presents. The records exchanged with the
 * multipath driver's control node are laid out here as the driver reads and fills them, in the
 * caller's byte order and pointer width.
 */
#ifndef DAZUZOVEDA_GETPHYPATH_H
#define DAZUZOVEDA_GETPHYPATH_H

#include <dazuzoveda/api.h>

#include <stdint.h>

DZV_BEGIN_DECLS

/* Size of one slot of a phypath_list: a path of at most 1023 characters and its terminator. */
#define PHYPATH_SLOT_SIZE 1024

/* The answer of get_physical_path. `paths` is one allocation of `count` zero-filled slots,
 * slot i starting PHYPATH_SLOT_SIZE * i bytes in; an empty slot (all zero bytes) stands for a
 * route that is not online or whose path would not fit a slot. The caller frees `paths` and the
 * record with free. */
typedef struct phypath_list {
  int32_t count;
  char (*paths)[PHYPATH_SLOT_SIZE];
} phypath_list;

/* The physical path(s) of `name` (not null): a disk name ("c", controller digits, commas,
 * "t" or upper-case letters, "d", disk digits, "s", one slice digit) resolved through its
 * "/dev/rdsk/" link and, for a multipathed disk, the multipath driver; or else a driver name,
 * with `instance` the instance sought or -1 for the driver's first node. Null when the name
 * cannot be resolved or on any failure. Calls from several threads may overlap. */
DZV_API phypath_list *get_physical_path(const char *name, int32_t instance) DZV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * The multipath driver's exchange ("/devices/scsi_vhci:devctl")
 * ------------------------------------------------------------------------------------- */

/* The request for the path information of one multipath client device. */
#define MP_PATH_INFO_REQUEST 0x7801

/* One route to a multipath disk, as the driver fills it (1300 bytes with 32-bit pointers). */
typedef struct mp_path_info {
  char controller_path[1024]; /* device path of the host controller, terminated */
  char unit_address[256];     /* address of the disk on that controller, terminated */
  uint32_t path_state;        /* MP_PATH_ONLINE when the route is in use */
  uint32_t ext_path_state;
  uint32_t prop_buf_size;     /* size of *prop_buf, set by the caller */
  uint32_t *prop_size;        /* the driver stores the size the properties need */
  char *prop_buf;             /* the driver fills it with the route's properties */
} mp_path_info;

#define MP_PATH_ONLINE 1u

/* The request record (six 32-bit fields with 32-bit pointers). */
typedef struct mp_client_request {
  char *client_path;         /* 1024-byte buffer: device path of the multipath disk node */
  char *controller_path;     /* 1024-byte buffer; not used in the exchange */
  char *address;             /* 256-byte buffer; not used in the exchange */
  uint32_t element_count;    /* records in `paths`; 1 in the count query */
  mp_path_info *paths;       /* null in the count query, else the records to fill */
  uint32_t *returned_count;  /* the driver stores the number of routes of the disk */
} mp_client_request;

DZV_END_DECLS

#endif
