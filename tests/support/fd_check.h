// Descriptor bookkeeping for tests: what a process has open, to show nothing leaked.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <set>

namespace dzv::test {

// The descriptors this process has open (the listing's own descriptor excluded).
inline std::set<int> open_fds() {
  std::set<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int self = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != self) fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

}  // namespace dzv::test
