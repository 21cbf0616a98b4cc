// Device lookup, physical paths: what the tests reach besides the exported call.
#pragma once

namespace dzv {

// 1 if `name` is a disk name ("c", one or more of digit, ",", "t" or "A"-"Z", "d", one or
// more digits, "s", one digit), else 0 (also for null).
int is_dskname(const char* name) noexcept;

}  // namespace dzv
