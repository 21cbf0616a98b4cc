// kor harness | host | tmp: the harness identity, host resources and limits, the release
// checks and temporary files.
#include <dazuzoveda/check_version.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/readpid.h>
#include <dazuzoveda/tmpfile_util.h>

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "command.h"

namespace {

constexpr const char* kPidFile = "/var/dravik/kor.pid";

std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

// Why read_pid answered as it did, retraced step by step.
void harness_status() {
  int found = read_pid();
  std::printf("read_pid() = %d\n", found);
  FILE* file = std::fopen(kPidFile, "re");
  if (file == nullptr) {
    std::printf("no harness: %s cannot be read (%s)\n", kPidFile, std::strerror(errno));
    kor::fail(1);
  }
  int pid = 0;
  int got = std::fscanf(file, "%d", &pid);
  std::fclose(file);
  if (got != 1) {
    std::printf("no harness: %s holds no process id\n", kPidFile);
  } else if (pid <= 0) {
    std::printf("no harness: %s names %d, which is no process id\n", kPidFile, pid);
  } else if (kill(pid, 0) != 0) {
    std::printf("no harness: process %d named in %s: %s\n", pid, kPidFile, std::strerror(errno));
  } else if (found == -1) {
    std::printf("unknown: the name of process %d cannot be determined\n", pid);
    kor::fail(2);
  } else if (found == 0) {
    std::printf("no harness: process %d is \"%s\", neither vivi nor dadevud\n", pid,
                comm_of(pid).c_str());
  } else {
    std::printf("harness running: process %d (\"%s\")\n", found, comm_of(found).c_str());
    return;
  }
  kor::fail(1);
}

void harness_check(int pid) {
  int result = checkProcessName(pid);
  const char* meaning = result == 1   ? "a harness"
                        : result == 0 ? "not a harness"
                                      : "the name query failed or printed nothing";
  std::printf("checkProcessName(%d) = %d: %s\n", pid, result, meaning);
  if (result != 1) kor::fail(result == 0 ? 1 : 2);
}

void host_swap() {
  std::printf("total swap:     %llu MB\n", static_cast<unsigned long long>(get_total_swap()));
  std::printf("available swap: %llu KB\n", static_cast<unsigned long long>(get_available_swap()));
}

void host_arcsize() {
  std::uint64_t size = get_yrt_arcsize();
  if (size == ~std::uint64_t{0}) {
    std::printf("no file-system cache statistics (\"size\" of yrt:0:arcstats) on this host\n");
    kor::fail(1);
  }
  std::printf("file-system cache: %llu bytes\n", static_cast<unsigned long long>(size));
}

std::string release_name() {
  utsname names;
  return uname(&names) == 0 ? names.release : "?";
}

void host_release() {
  std::printf("release: %s\n", release_name().c_str());
  std::printf("tarvos_version(-1) = %d\n", tarvos_version(-1));
}

void host_version_ok() {
  int ok = kor_check_version();
  std::printf("kor_check_version() = %d: release %s is %s\n", ok, release_name().c_str(),
              ok ? "supported (5.8 to 5.12)" : "not one of 5.8 5.9 5.10 5.11 5.12");
  if (!ok) kor::fail(1);
}

std::string processors_of_this_process() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return "?";
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  }
  return list;
}

void host_bind(int processor) {
  int former = KOR_PBIND_NONE;
  int result = kor_processor_bind(KOR_P_PID, KOR_P_MYID, processor, &former);
  int error = errno;
  std::printf("kor_processor_bind(P_PID, P_MYID, %d) = %d\n", processor, result);
  if (result == 0) {
    std::printf("former binding: %s\n",
                former == KOR_PBIND_NONE ? "none" : std::to_string(former).c_str());
    std::printf("runs on processors: %s\n", processors_of_this_process().c_str());
    return;
  }
  if (result == -2) {
    std::fprintf(stderr, "processor %d belongs to a processor set\n", processor);
  } else {
    std::fprintf(stderr, "cannot bind: %s\n", std::strerror(error));
  }
  kor::fail(1);
}

void print_fd_limits(const char* when) {
  rlimit limits{};
  getrlimit(RLIMIT_NOFILE, &limits);
  std::printf("%s: soft %llu, hard %llu\n", when, static_cast<unsigned long long>(limits.rlim_cur),
              static_cast<unsigned long long>(limits.rlim_max));
}

void host_fd_limit() {
  print_fd_limits("before");
  int result = set_max_fd_limits();
  std::printf("set_max_fd_limits() = %d\n", result);
  print_fd_limits("after ");
  if (result != 0) kor::fail(1);
}

void tmp_name(const std::string* dir, const std::string* prefix) {
  errno = 0;
  char* name = create_tempname(dir ? dir->c_str() : nullptr, prefix ? prefix->c_str() : nullptr);
  if (name == nullptr) {
    if (errno == EINVAL) {
      std::fprintf(stderr, "no name: the prefix must not hold a \"/\"\n");
    } else if (errno == ENAMETOOLONG) {
      std::fprintf(stderr, "no name: it would be longer than 99 characters\n");
    } else {
      std::fprintf(stderr, "no name: directory %s is unusable\n", dir ? dir->c_str() : "/tmp/dravik");
    }
    kor::fail(1);
  }
  std::printf("%s\n", name);
  std::free(name);
}

void tmp_create(const std::string& name) {
  int fd = create_tempfile(name.c_str());
  if (fd == -1) {
    std::fprintf(stderr, "cannot create %s: %s\n", name.c_str(), std::strerror(errno));
    kor::fail(1);
  }
  std::printf("created %s (descriptor %d, read-only)\n", name.c_str(), fd);
  close(fd);
}

void tmp_delete(const std::string& name) {
  char* copy = strdup(name.c_str());
  if (copy == nullptr) kor::fail(1);
  delete_tempfile(copy);
  std::printf("delete_tempfile(%s): done (a file that was not there is no error)\n",
              name.c_str());
}

void install_host(CLI::App& app) {
  auto* harness = app.add_subcommand("harness", "the harness's PID file and name check");
  harness->require_subcommand(1);
  harness->add_subcommand("status", "what read_pid finds, and why")->callback(harness_status);
  auto* check = harness->add_subcommand("check", "whether process PID is named vivi or dadevud");
  static int check_pid = 0;
  check->add_option("PID", check_pid, "process id")->required();
  check->callback([] { harness_check(check_pid); });

  auto* host = app.add_subcommand("host", "host resources, limits and the release");
  host->require_subcommand(1);
  host->add_subcommand("swap", "total swap (MB) and available swap (KB)")->callback(host_swap);
  host->add_subcommand("arcsize", "size of the file-system cache")->callback(host_arcsize);
  host->add_subcommand("release", "the release name and its minor number")
      ->callback(host_release);
  host->add_subcommand("version-ok", "whether the release is supported")
      ->callback(host_version_ok);
  auto* bind = host->add_subcommand("bind", "bind this process to processor CPU");
  static int cpu = 0;
  bind->add_option("CPU", cpu, "processor id (-1: unbind, -2: query)")->required();
  bind->callback([] { host_bind(cpu); });
  host->add_subcommand("fd-limit", "the descriptor limit before and after set_max_fd_limits")
      ->callback(host_fd_limit);

  auto* tmp = app.add_subcommand("tmp", "temporary files in /tmp/dravik");
  tmp->require_subcommand(1);
  auto* name = tmp->add_subcommand("name", "a fresh temporary name");
  static std::string dir, prefix;
  auto* dir_option = name->add_option("DIR", dir, "directory (default /tmp/dravik)");
  auto* prefix_option = name->add_option("PREFIX", prefix, "beginning of the file name");
  name->callback([dir_option, prefix_option] {
    tmp_name(dir_option->count() ? &dir : nullptr, prefix_option->count() ? &prefix : nullptr);
  });
  static std::string file;
  auto* create = tmp->add_subcommand("create", "create NAME exclusively");
  create->add_option("NAME", file, "file name (in /tmp/dravik) or path")->required();
  create->callback([] { tmp_create(file); });
  auto* remove = tmp->add_subcommand("delete", "remove NAME");
  remove->add_option("NAME", file, "file name (in /tmp/dravik) or path")->required();
  remove->callback([] { tmp_delete(file); });
}

}  // namespace

KOR_COMMANDS(install_host);
