// Host layer: processor binding, sets and states (Linux: affinity masks and sysfs).
#include "host/processor.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/seam.h"
#include "host/sysfile.h"

namespace dzv::host {
namespace {

bool valid_cpu(int processor) { return processor >= 0 && processor < CPU_SETSIZE; }

// The processor a thread is bound to (its mask holds that processor alone), or none.
int binding_of(pid_t tid, int& former) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(tid, sizeof mask, &mask) != 0) return -1;
  former = PBIND_NONE;
  if (CPU_COUNT(&mask) == 1) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) former = cpu;
    }
  }
  return 0;
}

bool is_thread_of_this_process(int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d", tid);
  struct stat st;
  return tid > 0 && stat(path, &st) == 0;
}

// The threads of a process, its main thread first; none when there is no such process.
std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> tids;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path), closedir);
  if (!dir) return tids;
  tids.push_back(pid);
  while (dirent* entry = readdir(dir.get())) {
    char* end = nullptr;
    long tid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || tid == pid) continue;
    tids.push_back(static_cast<pid_t>(tid));
  }
  return tids;
}

// The processor a mask holds alone, or -1.
int only_cpu(const cpu_set_t& mask) {
  if (CPU_COUNT(&mask) != 1) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) return cpu;
  }
  return -1;
}

// What each thread bound here was allowed before its first bind, so that unbinding gives back
// a restriction it was started with (taskset, sched_setaffinity) rather than every processor
// of the machine. An entry counts while its thread is still bound to `bound`: a thread found
// otherwise (rebound by other means, or a new thread with an ended one's id) starts afresh.
struct before_binding {
  cpu_set_t allowed;
  int bound;
};
std::mutex remembered_lock;

// By thread id, under remembered_lock. Never destroyed: a thread may still bind while the
// process exits.
using remembered_map = std::unordered_map<pid_t, before_binding>;
remembered_map& remembered_table() {
  // Made in place, so that making it allocates nothing and nothing ever destroys it.
  alignas(remembered_map) static unsigned char storage[sizeof(remembered_map)];
  static auto* table = new (storage) remembered_map;
  return *table;
}

cpu_set_t every_processor() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mask);
  return mask;
}

// A thread not bound here: one that runs on several processors has no binding to remove; one
// held to a single processor by other means is given every processor (within its cpuset).
int unbind_unknown(pid_t tid, const cpu_set_t& current) {
  if (only_cpu(current) < 0) return 0;
  cpu_set_t all = every_processor();
  return sched_setaffinity(tid, sizeof all, &all);
}

// Gives tid back the processors it was allowed; where they have all gone off line since,
// every processor.
int restore(pid_t tid, const cpu_set_t& allowed) {
  if (sched_setaffinity(tid, sizeof allowed, &allowed) == 0) return 0;
  if (errno != EINVAL) return -1;
  cpu_set_t all = every_processor();
  return sched_setaffinity(tid, sizeof all, &all);
}

int set_mask(pid_t tid, int processor) {
  cpu_set_t current;
  CPU_ZERO(&current);
  if (sched_getaffinity(tid, sizeof current, &current) != 0) return -1;
  std::lock_guard<std::mutex> hold(remembered_lock);
  auto& remembered = remembered_table();
  auto entry = remembered.find(tid);
  if (entry != remembered.end() && only_cpu(current) != entry->second.bound) {
    remembered.erase(entry);
    entry = remembered.end();
  }
  if (processor == PBIND_NONE) {
    if (entry == remembered.end()) return unbind_unknown(tid, current);
    if (restore(tid, entry->second.allowed) != 0) return -1;
    remembered.erase(entry);
    return 0;
  }
  const bool first_bind = entry == remembered.end();
  if (first_bind) {
    try {
      entry = remembered.emplace(tid, before_binding{current, processor}).first;
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;  // a bind that could never be undone is not made
      return -1;
    }
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  CPU_SET(processor, &mask);
  if (sched_setaffinity(tid, sizeof mask, &mask) != 0) {
    if (first_bind) remembered.erase(entry);
    return -1;
  }
  entry->second.bound = processor;
  return 0;
}

int linux_bind(int idtype, int id, int processor, int* former) {
  if (processor != PBIND_NONE && processor != PBIND_QUERY && !valid_cpu(processor)) {
    errno = EINVAL;
    return -1;
  }
  std::vector<pid_t> tids;
  if (idtype == P_LWPID) {
    if (id != P_MYID && !is_thread_of_this_process(id)) {
      errno = ESRCH;
      return -1;
    }
    tids.push_back(id == P_MYID ? gettid() : id);
  } else if (idtype == P_PID) {
    pid_t pid = id == P_MYID ? getpid() : id;
    if (pid > 0) tids = threads_of(pid);
    if (tids.empty()) {
      errno = ESRCH;
      return -1;
    }
  } else {
    errno = EINVAL;
    return -1;
  }
  int old = PBIND_NONE;
  if (binding_of(tids[0], old) != 0) return -1;
  if (processor != PBIND_QUERY) {
    int bound = 0;
    for (pid_t tid : tids) {
      if (set_mask(tid, processor) == 0) {
        ++bound;
      } else if (errno != ESRCH || tids.size() == 1) {
        return -1;  // a thread that ended meanwhile is no failure; anything else is
      }
    }
    if (bound == 0) {
      errno = ESRCH;
      return -1;
    }
  }
  if (former != nullptr) *former = old;
  return 0;
}

std::string cpu_dir(int processor) {
  return "/sys/devices/system/cpu/cpu" + std::to_string(processor);
}

bool cpu_exists(int processor) {
  if (!valid_cpu(processor)) return false;
  struct stat st;
  return stat(cpu_dir(processor).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int linux_pset_assign(int pset, int processor, int* set) {
  if (pset != PS_QUERY || !cpu_exists(processor)) {
    errno = EINVAL;
    return -1;
  }
  if (set != nullptr) *set = PS_NONE;
  return 0;
}

int linux_p_online(int processor, int flag) {
  if (flag != P_STATUS) {
    errno = ENOTSUP;  // a stand-in reports states; it does not change them
    return -1;
  }
  if (!cpu_exists(processor)) {
    errno = EINVAL;
    return -1;
  }
  std::string text;
  if (!read_small_file((cpu_dir(processor) + "/online").c_str(), text)) {
    return errno == ENOENT ? P_ONLINE : -1;
  }
  return !text.empty() && text[0] == '0' ? P_OFFLINE : P_ONLINE;
}

// The std::string work above may throw bad_alloc; the seam's callers must see -1 instead.
template <typename F>
int guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

int guarded_bind(int idtype, int id, int processor, int* former) {
  return guarded([&] { return linux_bind(idtype, id, processor, former); });
}

int guarded_pset(int pset, int processor, int* set) {
  return guarded([&] { return linux_pset_assign(pset, processor, set); });
}

int guarded_p_online(int processor, int flag) {
  return guarded([&] { return linux_p_online(processor, flag); });
}

constexpr processor_ops linux_ops{guarded_bind, guarded_pset, guarded_p_online};
constinit seam<const processor_ops*> current{&linux_ops};

}  // namespace

int processor_bind(int idtype, int id, int processor, int* former) noexcept {
  return current.get()->bind(idtype, id, processor, former);
}

int pset_assign(int pset, int processor, int* set) noexcept {
  return current.get()->pset_assign(pset, processor, set);
}

int p_online(int processor, int flag) noexcept { return current.get()->p_online(processor, flag); }

const processor_ops* set_processor_ops(const processor_ops* replacement) noexcept {
  return current.replace(replacement);
}

}  // namespace dzv::host
