// For fuzz targets whose inputs live at fixed host paths (/dev, /devices, /sys/devices,
// /var/dravik, the programs the library starts): the process moves into a private mount
// namespace and a root of its own, so that what it lays out there never reaches the machine.
//
// The new root is a tmpfs showing the machine's top-level directories through bind mounts
// (what the fuzzer writes to its corpus and artifacts under the working directory still lands
// on the machine), except /dev, which holds only the machine's null, zero, random and urandom,
// and /var and /devices, which start out empty. Stand-ins for programs and fixture trees are
// mounted over what the machine has.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void give_up(const std::string& what) {
  std::fprintf(stderr, "fuzz setup: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

inline void write_text(const std::string& path, std::string_view text, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) give_up("open " + path);
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) give_up("write " + path);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

// Without the privilege for mounts, a user namespace in which this user is root gives it.
inline void unshare_mounts() {
  if (unshare(CLONE_NEWNS) == 0) return;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) give_up("unshare");
  write_text("/proc/self/setgroups", "deny");
  write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
  write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Makes directories down to path.
inline void make_dirs(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0755);
  }
  mkdir(path.c_str(), 0755);
}

inline void bind(const std::string& from, const std::string& to) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    give_up("bind " + from + " on " + to);
  }
}

// Enters the private root (once per process, before any thread starts).
inline void enter_private_root() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) give_up("getcwd");
  unshare_mounts();
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) give_up("make / private");
  // The working directory stays reachable through this even where the new root hides its
  // place (a tree under /var, /dev, /devices or /mnt). Opened in the new namespace, so that
  // it can be bound.
  int home = open(cwd, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (home < 0) give_up(std::string("open ") + cwd);
  const std::string root = "/mnt";  // hidden by the new root, for this process only
  if (mount("dzv-fuzz", root.c_str(), "tmpfs", 0, "mode=0755") != 0) give_up("tmpfs root");
  DIR* top = opendir("/");
  if (top == nullptr) give_up("opendir /");
  while (dirent* entry = readdir(top)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "dev" || name == "var" || name == "devices" ||
        name == "mnt") {
      continue;
    }
    std::string from = "/" + name;
    std::string to = root + from;
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      if (symlink(target, to.c_str()) != 0) give_up("symlink " + to);
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdir(to.c_str(), 0755) != 0) give_up("mkdir " + to);
      bind(from, to);
    }
  }
  closedir(top);
  for (const char* dir : {"/dev", "/var", "/devices", "/mnt"}) {
    if (mkdir((root + dir).c_str(), 0755) != 0) give_up(std::string("mkdir ") + dir);
  }
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"}) {
    write_text(root + device, "");
    bind(device, root + device);
  }
  std::string place = cwd;
  for (const char* hidden : {"/var", "/dev", "/devices", "/mnt"}) {
    std::string under = std::string(hidden) + "/";
    if (place == hidden || place.compare(0, under.size(), under) == 0) {
      make_dirs(root + place);
      bind("/proc/self/fd/" + std::to_string(home), root + place);
    }
  }
  close(home);
  if (chdir(root.c_str()) != 0 || chroot(".") != 0) give_up("chroot");
  if (chdir(cwd) != 0) give_up(std::string("chdir ") + cwd);
}

// Puts a shell script over program (which must exist), so that the library runs it instead.
inline void stand_in(const std::string& program, const std::string& script) {
  const std::string copy = "/var/stand-in-" + program.substr(program.rfind('/') + 1);
  write_text(copy, "#!/bin/sh\n" + script, 0755);
  if (mount(copy.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    give_up("stand-in over " + program);
  }
}

}  // namespace fuzz
