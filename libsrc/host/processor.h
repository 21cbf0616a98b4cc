// Host layer: processors: binding (processor_bind), processor sets (pset_assign) and
// processor states (p_online).
//
// Linux: binding is the scheduler's affinity mask (a thread bound to a processor has a mask of
// that processor alone; unbinding restores the mask it had before its first bind); Linux has
// no processor sets, so every processor is in none; a processor's state is its "online" file
// under /sys/devices/system/cpu (a processor without one cannot be taken off line and always
// runs threads).
#pragma once

namespace dzv::host {

constexpr int P_PID = 0;         // processor_bind: id names a process
constexpr int P_LWPID = 8;       // processor_bind: id names a thread of this process
constexpr int P_MYID = -1;       // processor_bind: id is the calling process or thread
constexpr int PBIND_NONE = -1;   // processor_bind: remove the binding
constexpr int PBIND_QUERY = -2;  // processor_bind: only report the binding
constexpr int PS_NONE = -1;      // pset_assign: the processor is in no set
constexpr int PS_QUERY = -2;     // pset_assign: only report the processor's set
constexpr int P_OFFLINE = 1;     // p_online: the processor runs no threads
constexpr int P_ONLINE = 2;      // p_online: the processor runs threads
constexpr int P_STATUS = 3;      // p_online: only report the state

// Id types and ids as in the library's interface (P_PID, P_LWPID, P_MYID); processor is a
// processor id, PBIND_NONE or PBIND_QUERY. 0, or -1 with errno set.
int processor_bind(int idtype, int id, int processor, int* former) noexcept;

// With PS_QUERY: stores the processor's set (PS_NONE) in *set. 0, or -1 with errno set.
int pset_assign(int pset, int processor, int* set) noexcept;

// With P_STATUS: the processor's state (P_ONLINE or P_OFFLINE), or -1 with errno set.
int p_online(int processor, int flag) noexcept;

// Test seam: fakes of the three.
struct processor_ops {
  int (*bind)(int idtype, int id, int processor, int* former);
  int (*pset_assign)(int pset, int processor, int* set);
  int (*p_online)(int processor, int flag);
};

// Installs a replacement (nullptr restores the host's); returns the former one.
const processor_ops* set_processor_ops(const processor_ops* replacement) noexcept;

}  // namespace dzv::host
