// Device lookup, physical paths: what the tests reach besides the exported call.
#pragma once

#include <string_view>

#include <dazuzoveda/getphypath.h>

namespace dzv {

// 1 if `name` is a disk name ("c", one or more of digit, ",", "t" or "A"-"Z", "d", one or
// more digits, "s", one digit), else 0 (also for null).
int is_dskname(const char* name) noexcept;

// Asks the multipath driver (through the control-node seam) for the routes of the disk at
// device path `client` and gives `list` one slot per route, empty for a route that is not
// online or whose path does not fit. 0 on success; -1 control node, client path without "@"
// in its last component or slot block, -2 count query, -3 record array, -4 property buffers,
// -5 fetch.
int get_dsk_phypath(std::string_view client, phypath_list& list) noexcept;

}  // namespace dzv
