// kor harness | host | tmp: the harness identity, host resources and limits, the release
// checks and temporary files.
#include <dazuzoveda/check_version.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/readpid.h>
#include <dazuzoveda/tmpfile_util.h>

#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "command.h"
#include "util/harness/pid_file.h"

namespace {

using kor::form_of;
using kor::output_form;

constexpr const char* pid_file_path = dzv::pid_file::path;

// A process that has ended has no comm file, so the stream fails to open, the name stays empty and
// "?" is returned. The kernel cuts comm to 15 characters, so a longer program name appears
// shortened.
std::string comm_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "?" : name;
}

// What kor harness status found: read_pid's answer and, retraced step by step, why.
struct harness_state {
  int read_pid = 0;
  int recorded = 0;            // the process id the PID file names, or 0
  std::string state = "none";  // running, none or unknown
  std::string why;
};

harness_state find_status() {
  using dzv::pid_file::step;
  harness_state s;
  s.read_pid = read_pid();
  // The file read as read_pid reads it (a FIFO planted there is no PID file, and is never
  // waited on), then told step by step.
  dzv::pid_file::reading file = dzv::pid_file::read();
  s.recorded = file.pid;
  const std::string pid = std::to_string(s.recorded);
  if (file.at == step::unreadable || file.at == step::no_resources) {
    s.why = std::string(pid_file_path) + " cannot be read (" + std::strerror(file.error) + ")";
  } else if (file.at == step::no_number) {
    s.why = std::string(pid_file_path) + " holds no process id";
  } else if (file.at == step::not_positive) {
    s.why = std::string(pid_file_path) + " names " + pid + ", which is no process id";
  } else if (file.at == step::not_running) {
    s.why = "process " + pid + " named in " + pid_file_path + ": " + std::strerror(file.error);
  } else if (s.read_pid == -1) {
    s.state = "unknown";
    s.why = "the name of process " + pid + " cannot be determined";
  } else if (s.read_pid == 0) {
    s.why = "process " + pid + " is \"" + comm_of(s.recorded) + "\", neither vivi nor dadevud";
  } else {
    s.state = "running";
    s.why = "process " + std::to_string(s.read_pid) + " (\"" + comm_of(s.read_pid) + "\")";
  }
  return s;
}

void harness_status(output_form form) {
  harness_state s = find_status();
  if (form == output_form::json) {
    std::printf(
        "{\"read_pid\": %d, \"pid_file\": %s, \"recorded\": %d, \"state\": %s, "
        "\"why\": %s}\n",
        s.read_pid, kor::json(pid_file_path).c_str(), s.recorded, kor::json(s.state).c_str(),
        kor::json(s.why).c_str());
  } else if (form == output_form::value) {
    std::printf("%d\n", s.read_pid);
  } else {
    std::printf("read_pid() = %d\n", s.read_pid);
    const char* said = s.state == "running" ? "harness running"
                       : s.state == "none"  ? "no harness"
                                            : "unknown";
    std::printf("%s: %s\n", said, s.why.c_str());
  }
  if (s.state != "running") {
    kor::complain("kor harness status: %s: %s\n", s.state == "none" ? "no harness" : "unknown",
                  s.why.c_str());
    kor::fail();
  }
}

constexpr const char* process_lister = "/bin/ps";

void harness_check(int pid, bool json) {
  // The check asks /bin/ps through a shell; without it the shell's own complaint would be
  // the only word.
  if (access(process_lister, X_OK) != 0) {
    std::fprintf(stderr,
                 "kor harness check: cannot ask for the name of process %d: %s: %s "
                 "(Debian package procps)\n",
                 pid, process_lister, std::strerror(errno));
    kor::fail();
  }
  int result = checkProcessName(pid);
  const char* meaning = result == 1   ? "a harness"
                        : result == 0 ? "not a harness"
                                      : "the name query failed or printed nothing";
  if (json) {
    std::printf("{\"pid\": %d, \"checkProcessName\": %d, \"meaning\": %s}\n", pid, result,
                kor::json(meaning).c_str());
  } else {
    std::printf("checkProcessName(%d) = %d: %s\n", pid, result, meaning);
  }
  if (result != 1) {
    kor::complain("kor harness check: process %d: %s\n", pid, meaning);
    kor::fail();
  }
}

// Prints one record of named numbers, as text lines or as one JSON record.
struct host_field {
  const char* key;    // the JSON key
  const char* label;  // the text form: label, value, unit
  unsigned long long value;
  const char* unit;
};

void print_fields(std::initializer_list<host_field> fields, bool json) {
  if (!json) {
    for (const host_field& f : fields) {
      std::printf("%s%llu%s\n", f.label, f.value, f.unit);
    }
    return;
  }
  const char* separator = "{";
  for (const host_field& f : fields) {
    std::printf("%s\"%s\": %llu", separator, f.key, f.value);
    separator = ", ";
  }
  std::printf("}\n");
}

void host_swap(bool json) {
  print_fields({{"total_swap_mb", "total swap:     ", get_total_swap(), " MB"},
                {"available_swap_kb", "available swap: ", get_available_swap(), " KB"}},
               json);
}

void host_arcsize(output_form form) {
  std::uint64_t size = get_yrt_arcsize();
  if (size == ~std::uint64_t{0}) {
    std::fprintf(stderr,
                 "kor host arcsize: no file-system cache statistics (\"size\" of yrt:0:arcstats) "
                 "on this host\n");
    kor::fail();
  }
  if (form == output_form::value)
    std::printf("%llu\n", static_cast<unsigned long long>(size));
  else
    print_fields({{"arcsize_bytes", "file-system cache: ", size, " bytes"}},
                 form == output_form::json);
}

std::string release_name() {
  utsname names;
  return uname(&names) == 0 ? names.release : "?";
}

void host_release(output_form form) {
  int minor = tarvos_version(-1);
  if (form == output_form::value) {
    std::printf("%d\n", minor);
  } else if (form == output_form::json) {
    std::printf("{\"release\": %s, \"tarvos_version\": %d, \"supported\": %s}\n",
                kor::json(release_name()).c_str(), minor, kor_check_version() ? "true" : "false");
  } else {
    std::printf("release: %s\n", release_name().c_str());
    std::printf("tarvos_version(-1) = %d\n", minor);
  }
}

void host_version_ok(bool json) {
  int ok = kor_check_version();
  if (json) {
    std::printf("{\"release\": %s, \"kor_check_version\": %d}\n", kor::json(release_name()).c_str(),
                ok);
  } else {
    std::printf("kor_check_version() = %d: release %s is %s\n", ok, release_name().c_str(),
                ok ? "supported (5.8 to 5.12)" : "not one of 5.8 5.9 5.10 5.11 5.12");
  }
  if (!ok) {
    kor::complain("kor host version-ok: release %s is not supported (5.8 to 5.12 are)\n",
                  release_name().c_str());
    kor::fail();
  }
}

// Lists the processors in the affinity mask in rising order, so a mask with 0, 1 and 3 gives
// "0,1,3". The commas suit both the text line and the JSON array that host_bind puts it in.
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

// Binds this very process and then reads its affinity mask back, so the output shows the effect
// and not just the return code. The binding concerns kor itself, which ends right after.
void host_bind(int processor, bool json) {
  int former = KOR_PBIND_NONE;
  int result = kor_processor_bind(KOR_P_PID, KOR_P_MYID, processor, &former);
  // Saved at once, because the printf below may change errno before the message is built.
  int error = errno;
  if (result == 0 && json) {
    std::printf("{\"processor\": %d, \"former\": %d, \"runs_on\": [%s]}\n", processor, former,
                processors_of_this_process().c_str());
    return;
  }
  // A failure reaches this line with --json too, so the JSON record appears only on success.
  std::printf("kor_processor_bind(P_PID, P_MYID, %d) = %d\n", processor, result);
  if (result == 0) {
    std::printf("former binding: %s\n",
                former == KOR_PBIND_NONE ? "none" : std::to_string(former).c_str());
    std::printf("runs on processors: %s\n", processors_of_this_process().c_str());
    return;
  }
  // The result -2 has a meaning of its own and is told without errno; other failures are explained
  // by the saved error.
  if (result == -2) {
    std::fprintf(stderr, "kor host bind: processor %d belongs to a processor set\n", processor);
  } else {
    std::fprintf(stderr, "kor host bind: cannot bind: %s\n", std::strerror(error));
  }
  kor::fail();
}

// The limits start at zero so that the record has defined values even if getrlimit does not fill
// it.
rlimit fd_limits() {
  rlimit limits{};
  getrlimit(RLIMIT_NOFILE, &limits);
  return limits;
}

// The first reading must come before set_max_fd_limits, since the call changes the limits of this
// process. The JSON record leaves out the call's result, which then shows in the exit status and
// on standard error. An unlimited value prints as the largest number of its type.
void host_fd_limit(bool json) {
  rlimit before = fd_limits();
  int result = set_max_fd_limits();
  rlimit after = fd_limits();
  if (json) {
    // The labels and units are empty because the JSON form does not use them.
    print_fields({{"soft_before", "", before.rlim_cur, ""},
                  {"hard_before", "", before.rlim_max, ""},
                  {"soft_after", "", after.rlim_cur, ""},
                  {"hard_after", "", after.rlim_max, ""}},
                 true);
  } else {
    std::printf("before: soft %llu, hard %llu\n", static_cast<unsigned long long>(before.rlim_cur),
                static_cast<unsigned long long>(before.rlim_max));
    std::printf("set_max_fd_limits() = %d\n", result);
    std::printf("after:  soft %llu, hard %llu\n", static_cast<unsigned long long>(after.rlim_cur),
                static_cast<unsigned long long>(after.rlim_max));
  }
  if (result != 0) {
    std::fprintf(stderr, "kor host fd-limit: set_max_fd_limits failed\n");
    kor::fail();
  }
}

constexpr const char* temp_dir = "/tmp/dravik";

// Gives "0 (root)" for a known user and the bare number for one without a passwd entry.
std::string user_name(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return std::to_string(uid) + (entry != nullptr ? std::string(" (") + entry->pw_name + ")" : "");
}

// Why a directory create_tempname refused is unusable, told from what it is: the library says
// only that it is.
std::string unusable_reason(const char* dir) {
  struct stat st;
  if (lstat(dir, &st) != 0) {
    return std::string("it cannot be examined or made: ") + std::strerror(errno);
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if (!S_ISDIR(st.st_mode)) {
    return std::string("it is no directory (") +
           (S_ISLNK(st.st_mode) ? "a symbolic link" : "a file") + ") and cannot be replaced";
  }
  std::string said = "it is owned by user " + user_name(st.st_uid) + ", mode " + mode;
  if (std::strcmp(dir, temp_dir) == 0) {
    said += "; only a directory of user " + user_name(geteuid()) +
            " or of root that group and others cannot write is used";
  } else if (access(dir, W_OK | X_OK) != 0) {
    said += std::string(": ") + std::strerror(errno);
  }
  return said;
}

void tmp_name(const std::string* dir, const std::string* prefix) {
  errno = 0;
  char* name = create_tempname(dir ? dir->c_str() : nullptr, prefix ? prefix->c_str() : nullptr);
  if (name == nullptr) {
    int error = errno;
    const char* where = dir ? dir->c_str() : temp_dir;
    // EPERM and ENOTDIR are the library's refusals of the directory, told here in full.
    const bool refused = error == 0 || error == EPERM || error == ENOTDIR;
    const std::string why = error == EINVAL         ? "the prefix must not hold a \"/\""
                            : error == ENAMETOOLONG ? "it would be longer than 99 characters"
                            : !refused              ? std::strerror(error)
                                       : "the directory is unusable: " + unusable_reason(where);
    std::fprintf(stderr, "kor tmp name: no name in %s: %s\n", where, why.c_str());
    kor::fail();
  }
  std::printf("%s\n", name);
  std::free(name);
}

// Only the descriptor is closed; the new file stays on disk after the command ends. A failure is
// explained by the errno that create_tempfile leaves.
void tmp_create(const std::string& name) {
  int fd = create_tempfile(name.c_str());
  if (fd == -1) {
    std::fprintf(stderr, "kor tmp create: cannot create %s: %s\n", name.c_str(),
                 std::strerror(errno));
    kor::fail();
  }
  std::printf("created %s (descriptor %d, read-only)\n", name.c_str(), fd);
  close(fd);
}

void tmp_delete(const std::string& name) {
  char* copy = strdup(name.c_str());
  if (copy == nullptr) {
    std::fprintf(stderr, "kor tmp delete: out of memory\n");
    kor::fail();
  }
  delete_tempfile(copy);
  std::printf("delete_tempfile(%s): done (a file that was not there is no error)\n", name.c_str());
}

// What the subcommands were given; kor runs one command per process.
struct parsed_args {
  bool json = false, value = false;
  int pid = 0, cpu = 0;
  std::string dir, prefix, file;
};

parsed_args& args() {
  static parsed_args given;
  return given;
}

CLI::App* with_json(CLI::App* command, const char* what = "the record as JSON") {
  return kor::with_json(command, args().json, what);
}

CLI::App* with_json_or_value(CLI::App* command, const char* value) {
  return kor::with_json_or_value(command, args().json, args().value, value);
}

output_form form() { return form_of(args().json, args().value); }

void install_host(CLI::App& app) {
  auto* harness = app.add_subcommand("harness", "the harness's PID file and name check");
  harness->require_subcommand(1);
  kor::example(harness, "kor harness status --json", "a running harness to exit 0");
  auto* status = harness->add_subcommand("status", "what read_pid finds, and why");
  with_json_or_value(status, "only read_pid's answer (the harness's process id, 0 or -1)");
  status->callback([] { harness_status(form()); });
  kor::example(status, "kor harness status --value", "a running harness to exit 0");
  auto* check = harness->add_subcommand("check", "whether process PID is named vivi or dadevud");
  check->add_option("PID", args().pid, "process id")
      ->required()
      ->check(kor::whole_number(INT_MIN, INT_MAX));
  with_json(check);
  check->callback([] { harness_check(args().pid, args().json); });
  kor::example(check, "kor harness check $$ || echo 'not a harness'",
               "/bin/ps, Debian package procps");

  auto* host = app.add_subcommand("host", "host resources, limits and the release");
  host->require_subcommand(1);
  kor::example(host, "kor host swap --json");
  auto* swap = with_json(host->add_subcommand("swap", "total swap (MB) and available swap (KB)"));
  swap->callback([] { host_swap(args().json); });
  kor::example(swap, "kor host swap");
  auto* arcsize = host->add_subcommand("arcsize", "size of the file-system cache");
  with_json_or_value(arcsize, "only the size in bytes");
  arcsize->callback([] { host_arcsize(form()); });
  kor::example(arcsize, "kor host arcsize --value",
               "the yrt module's statistics in /proc/spl/kstat/yrt/arcstats");
  auto* release = host->add_subcommand("release", "the release name and its minor number");
  with_json_or_value(release, "only the minor number (tarvos_version)");
  release->callback([] { host_release(form()); });
  kor::example(release, "kor host release --json");
  auto* version_ok =
      with_json(host->add_subcommand("version-ok", "whether the release is supported"));
  version_ok->callback([] { host_version_ok(args().json); });
  kor::example(version_ok, "kor host version-ok || echo 'not a supported release'");
  auto* bind = with_json(host->add_subcommand("bind", "bind this process to processor CPU"));
  bind->add_option("CPU", args().cpu, "processor id (-1: unbind, -2: query)")
      ->required()
      ->check(kor::whole_number(-2, INT_MAX));
  bind->callback([] { host_bind(args().cpu, args().json); });
  kor::example(bind, "kor host bind 0");
  auto* fd_limit = with_json(
      host->add_subcommand("fd-limit", "the descriptor limit before and after set_max_fd_limits"));
  fd_limit->callback([] { host_fd_limit(args().json); });
  kor::example(fd_limit, "kor host fd-limit");

  auto* tmp = app.add_subcommand("tmp", "temporary files in /tmp/dravik");
  tmp->require_subcommand(1);
  kor::example(tmp, "kor tmp name /tmp kor-");
  auto* name = tmp->add_subcommand("name", "a fresh temporary name");
  auto* dir_option = name->add_option("DIR", args().dir, "directory (default /tmp/dravik)");
  auto* prefix_option = name->add_option("PREFIX", args().prefix, "beginning of the file name");
  name->callback([dir_option, prefix_option] {
    tmp_name(dir_option->count() ? &args().dir : nullptr,
             prefix_option->count() ? &args().prefix : nullptr);
  });
  kor::example(name, "kor tmp name /tmp kor-");
  auto* create = tmp->add_subcommand("create", "create NAME exclusively");
  create->add_option("NAME", args().file, "file name (in /tmp/dravik) or path")->required();
  create->callback([] { tmp_create(args().file); });
  kor::example(create, "kor tmp create /tmp/kor-scratch-$$");
  auto* remove = tmp->add_subcommand("delete", "remove NAME");
  remove->add_option("NAME", args().file, "file name (in /tmp/dravik) or path")->required();
  remove->callback([] { tmp_delete(args().file); });
  kor::example(remove, "kor tmp delete /tmp/kor-scratch-$$");
}

}  // namespace

KOR_COMMANDS(install_host);
