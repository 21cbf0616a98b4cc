// Test sandbox: a private mount namespace with a throwaway overlay root (see sandbox.h).
#include "support/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace dzv::test {
namespace {

constexpr int kUnavailable = 77;
constexpr const char* kScratch = "/tmp";
constexpr const char* kNewRoot = "/tmp/root";

struct Mount {
  int id = 0;
  int parent = 0;
  std::string point;
  std::string type;
};

// mountinfo escapes blanks and backslashes in paths as \ooo.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<Mount> read_mounts() {
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Mount m;
    std::string devno, root, point;
    fields >> m.id >> m.parent >> devno >> root >> point;
    m.point = unescape(point);
    // Optional fields end at a lone "-"; the file system type follows.
    std::string field;
    while (fields >> field && field != "-") {
    }
    fields >> m.type;
    mounts.push_back(m);
  }
  return mounts;
}

bool at_or_under(const std::string& point, const char* top) {
  std::string_view p(point), t(top);
  return p == t || (p.starts_with(t) && p.size() > t.size() && p[t.size()] == '/');
}

// The kernel's own views, shown as they are inside.
bool is_kernel_view(const Mount& m) {
  return (m.point == "/proc" || m.point == "/sys") && (m.type == "proc" || m.type == "sysfs");
}

// The mounts the new root must show again besides the root file system itself, parents before
// children: everything but what the sandbox sets up itself (/, /dev, /tmp) and what lies under
// the kernel's views (carried with them).
std::vector<Mount> mounts_to_carry() {
  std::vector<Mount> carried;
  for (const Mount& m : read_mounts()) {
    if (m.point == "/" || at_or_under(m.point, "/dev") || at_or_under(m.point, "/tmp")) continue;
    if (!is_kernel_view(m) && (at_or_under(m.point, "/proc") || at_or_under(m.point, "/sys"))) {
      continue;
    }
    if (m.type == "autofs") continue;  // looking through it would mount what it stands for
    carried.push_back(m);
  }
  return carried;
}

bool fail(std::string& why, const std::string& what) {
  why = what + ": " + std::strerror(errno);
  return false;
}

bool overlay(const std::string& lower, const std::string& name, const std::string& target,
             std::string& why) {
  std::string upper = std::string(kScratch) + "/" + name + "-upper";
  std::string work = std::string(kScratch) + "/" + name + "-work";
  if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0) {
    return fail(why, "mkdir " + upper);
  }
  // The top of an overlay shows its upper directory's owner and mode: give it the machine's,
  // so that /tmp inside is writable by every user and sticky, as outside.
  struct stat top;
  if (stat(lower.c_str(), &top) != 0 || chown(upper.c_str(), top.st_uid, top.st_gid) != 0 ||
      chmod(upper.c_str(), top.st_mode & 07777) != 0) {
    return fail(why, "owner and mode of " + upper);
  }
  std::string opts = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", target.c_str(), "overlay", 0, opts.c_str()) != 0) {
    return fail(why, "overlay on " + target);
  }
  return true;
}

// Shows the machine's mount at target without letting anything inside change it; where even
// that cannot be had, the mount is left out (inside, its directory is empty).
bool bind_read_only(const std::string& point, const std::string& target, std::string& why) {
  if (mount(point.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return true;
  mount_attr attr{};
  attr.attr_set = MOUNT_ATTR_RDONLY;
  if (mount_setattr(AT_FDCWD, target.c_str(), AT_RECURSIVE, &attr, sizeof attr) == 0) return true;
  // Never leave the machine's own files writable inside: take the bind away again.
  if (umount2(target.c_str(), MNT_DETACH) == 0) return true;
  return fail(why, "read-only " + point);
}

// One of the machine's other mounts, inside: /proc and /sys as they are; a directory as a
// throwaway overlay like the root (what is written inside stays inside); where no overlay can
// be had (a file, a file system overlays refuse), read-only or left out.
bool carry(const Mount& m, const std::string& name, std::string& why) {
  std::string target = std::string(kNewRoot) + m.point;
  if (access(target.c_str(), F_OK) != 0) return true;  // hidden under another mount anyway
  if (is_kernel_view(m)) {
    if (mount(m.point.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return fail(why, "bind " + m.point);
    }
    return true;
  }
  // The lower layer through a descriptor: no escaping of the path in the options, and the
  // machine's mount itself, whatever the new root shows there by now.
  int fd = open(m.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    std::string ignored;
    bool done = overlay("/proc/self/fd/" + std::to_string(fd), name, target, ignored);
    close(fd);
    if (done) return true;
  }
  return bind_read_only(m.point, target, why);
}

// The suite's own directories start out absent inside, whatever the machine holds.
const char* const kSuitePaths[] = {"/etc/dravik", "/var/dravik", "/tmp/dravik", "/dev/rdsk",
                                   "/devices"};

bool enter_sandbox(std::string& why) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) std::strcpy(cwd, "/");
  if (unshare(CLONE_NEWNS) != 0) return fail(why, "unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fail(why, "make / private");
  }
  std::vector<Mount> others = mounts_to_carry();
  // The machine's /tmp stays reachable through this descriptor once the scratch space covers
  // it: the sandbox's /tmp is an overlay of it, so a build tree under /tmp is still there.
  int host_tmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (host_tmp < 0) return fail(why, "open /tmp");
  if (mount("dzv-sandbox", kScratch, "tmpfs", 0, "mode=0700") != 0) {
    return fail(why, "tmpfs scratch");
  }
  if (mkdir(kNewRoot, 0755) != 0) return fail(why, "mkdir new root");
  if (!overlay("/", "root", kNewRoot, why)) return false;
  std::string root = kNewRoot;
  for (size_t i = 0; i < others.size(); ++i) {
    if (!carry(others[i], "mount" + std::to_string(i), why)) return false;
  }
  if (!overlay("/dev", "dev", root + "/dev", why)) return false;
  // The terminals as they are; shared memory files, like every other file, a throwaway copy.
  std::string pts = root + "/dev/pts";
  if (access("/dev/pts", F_OK) == 0 && access(pts.c_str(), F_OK) == 0 &&
      mount("/dev/pts", pts.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return fail(why, "bind /dev/pts");
  }
  if (access("/dev/shm", F_OK) == 0 && !carry({0, 0, "/dev/shm", "tmpfs"}, "shm", why)) {
    return false;
  }
  if (!overlay("/proc/self/fd/" + std::to_string(host_tmp), "tmp", root + "/tmp", why)) {
    return false;
  }
  close(host_tmp);
  if (chdir(kNewRoot) != 0 || chroot(".") != 0) return fail(why, "chroot");
  if (chdir(cwd) != 0 && chdir("/") != 0) return fail(why, "chdir");
  for (const char* path : kSuitePaths) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(why, std::string("clear ") + path);
  }
  return true;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

bool sandbox_available() {
  static const bool available = [] {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      std::string why;
      _exit(enter_sandbox(why) ? 0 : kUnavailable);
    }
    if (pid < 0) return false;
    int status = wait_for(pid);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return available;
}

void in_sandbox(const std::function<void()>& body) {
  if (!sandbox_available()) {
    if (std::getenv("DZV_REQUIRE_SANDBOX") != nullptr) {
      ADD_FAILURE() << "the test sandbox (a private mount namespace) is not available here";
      return;
    }
    GTEST_SKIP() << "sandboxed: private mount namespaces are not available here";
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    // The bodies' fixtures (directories others must search, files others must read) take the
    // modes they ask for, whatever umask the test run was started with.
    umask(022);
    std::string why;
    if (!enter_sandbox(why)) {
      std::fprintf(stderr, "sandbox: %s\n", why.c_str());
      _exit(kUnavailable);
    }
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception in sandboxed body: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "unknown exception in sandboxed body";
    }
    expect_no_leaks();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = wait_for(pid);
  ASSERT_NE(status, -1) << std::strerror(errno);
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "sandboxed body killed by signal " << WTERMSIG(status);
  } else if (WEXITSTATUS(status) == kUnavailable) {
    ADD_FAILURE() << "the sandbox could not be set up in the child";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "sandboxed body failed (see its output above)";
  }
}

void expect_no_leaks() {
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (see the report above)";
#endif
}

void make_dirs(const std::string& path, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    ADD_FAILURE() << "mkdir -p " << path << ": " << ec.message();
    return;
  }
  if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path;
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  fs::path p(path);
  if (p.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "write " << path << ": " << std::strerror(errno);
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << path;
}

void make_symlink(const std::string& target, const std::string& link_path) {
  fs::path p(link_path);
  std::error_code ec;
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  if (symlink(target.c_str(), link_path.c_str()) != 0) {
    ADD_FAILURE() << "symlink " << link_path << ": " << std::strerror(errno);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void as_user(uid_t uid, const std::function<void()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      std::fprintf(stderr, "as_user: cannot become uid %u: %s\n", static_cast<unsigned>(uid),
                   std::strerror(errno));
      _exit(1);
    }
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = wait_for(pid);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the body run as uid " << uid << " failed (see its output above)";
}

void bind_over(const std::string& src, const std::string& dst) {
  if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    ADD_FAILURE() << "bind " << src << " over " << dst << ": " << std::strerror(errno);
  }
}

}  // namespace dzv::test
