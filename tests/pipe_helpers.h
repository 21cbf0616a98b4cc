// Helpers for the pipeline and command-stream tests.
//
// A test binary that includes this header doubles as a stage program: started as
// "BINARY --stage NAME [ARG]" it runs the named stage below and exits before any test runs,
// so tests depend on no system program for what they inspect (their own descriptors, their
// standard error, their parent).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dazuzoveda/kor_popen.h>

#include "support/fd_check.h"
#include "util/stream/supervisor.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dzv::test {

// ---- the stage programs ----

namespace stage_programs {

inline void print_line(const std::string& text) {
  std::string line = text + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

// Lists this process's open descriptors, one per line.
inline int list_fds() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 2;
  std::string out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
    out += std::string(entry->d_name) + "\n";
  }
  ::closedir(dir);
  if (::write(STDOUT_FILENO, out.data(), out.size()) < 0) return 3;
  return 0;
}

// Writes to standard error and says on standard output how that went.
inline int probe_stderr() {
  bool wrote = ::write(STDERR_FILENO, "stage stderr\n", 13) == 13;
  print_line(wrote ? "stderr open" : std::string("stderr: ") + strerrorname_np(errno));
  return 0;
}

// Reads standard input to its end, then interrupts the given process and lingers a little,
// so that the signal arrives while the stage's pipeline is still being waited for.
inline int sigint_on_eof(pid_t target) {
  char buffer[4096];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  ::kill(target, SIGINT);
  ::usleep(200 * 1000);
  return 0;
}

// Opens a log file, then warns on standard error and writes to the log: a stage whose
// standard error were closed would find its warning in its log.
inline int log_then_warn(const std::string& log) {
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd == -1) return 2;
  (void)!::write(STDERR_FILENO, "warning\n", 8);
  (void)!::write(fd, "logged\n", 7);
  ::close(fd);
  return 0;
}

// Says its own process id, then waits to be killed.
inline int pid_then_wait() {
  print_line(std::to_string(::getpid()));
  for (;;) ::pause();
}

// Interrupts its parent (a supervisor), then ends by the same signal, as a stage does that
// got a terminal's ^C with it.
inline int interrupt_parent() {
  ::kill(::getppid(), SIGINT);
  ::usleep(50 * 1000);
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  return 0;
}

// A supervisor program of another protocol: greets with a version one above this library's
// on its report descriptor (the argument after the protocol word and the mode), runs nothing
// and exits 0.
inline int fake_supervisor(const std::vector<std::string>& args) {
  if (args.size() < 6) return 0;
  int report = std::atoi(args[5].c_str());
  dzv::pipe::supervisor_hello hello;
  hello.version = dzv::pipe::protocol_version + 1;
  (void)!::write(report, &hello, sizeof hello);
  return 0;
}

inline int count_stdin() {
  char buffer[65536];
  long long total = 0;
  for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) total += n;
  print_line(std::to_string(total));
  return 0;
}

inline std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

inline int dispatch() {
  std::vector<std::string> args = own_arguments();
  if (args.size() < 3 || args[1] != "--stage") return -1;
  const std::string& name = args[2];
  if (name == "list-fds") return list_fds();
  if (name == "stderr") return probe_stderr();
  if (name == "ppid") {
    print_line(std::to_string(::getppid()));
    return 0;
  }
  if (name == "count-stdin") return count_stdin();
  if (name == "log-then-warn" && args.size() > 3) return log_then_warn(args[3]);
  if (name == "pid-then-wait") return pid_then_wait();
  if (name == "interrupt-parent") return interrupt_parent();
  if (name == "fake-supervisor") return fake_supervisor(args);
  if (name == "sigint-on-eof" && args.size() > 3) return sigint_on_eof(std::atoi(args[3].c_str()));
  return 99;
}

// Runs before main: a stage never reaches the tests.
inline const int dispatched = [] {
  int status = dispatch();
  if (status >= 0) std::_Exit(status);
  return 0;
}();

}  // namespace stage_programs

// ---- which supervisor kor_popen starts ----

enum class supervisor_start { program, fork };

// The built supervisor program, or a path where none lies, so that kor_popen forks instead.
inline void use_supervisor(supervisor_start start) {
  dzv::pipe::set_supervisor_program(
      start == supervisor_start::program ? DZV_SUPERVISOR_PROGRAM : "/nonexistent/dzv-supervisor");
}

inline std::string start_name(const testing::TestParamInfo<supervisor_start>& info) {
  return info.param == supervisor_start::program ? "Program" : "Fork";
}

// A test program's streams start the built program unless a test says otherwise.
inline const bool program_by_default = (use_supervisor(supervisor_start::program), true);

// ---- observing the test process ----

// True when this process has no child left, running or unreaped.
inline bool no_children() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A suite whose every test runs with both starts of the supervisor: the program and the
// fork (instantiate it with both_start_values and start_name). Each must leave the registry
// empty, no child behind and the same descriptors open; a hang fails by the alarm.
class both_starts : public testing::TestWithParam<supervisor_start> {
 protected:
  void SetUp() override {
    ::alarm(120);
    use_supervisor(GetParam());
    fds_before_ = open_fds();
  }
  void TearDown() override {
    ::alarm(0);
    use_supervisor(supervisor_start::program);
    EXPECT_EQ(listhead, nullptr);
    EXPECT_TRUE(no_children());
    EXPECT_EQ(open_fds(), fds_before_);
  }
  bool forked() const { return GetParam() == supervisor_start::fork; }

 private:
  std::set<int> fds_before_;
};

inline const auto both_start_values =
    testing::Values(supervisor_start::program, supervisor_start::fork);

// This binary's own path, for stages that run it.
inline std::string self_path() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

// A command that runs the named stage program of this binary.
inline std::string stage(const std::string& name, const std::string& arg = "") {
  return self_path() + " --stage " + name + (arg.empty() ? "" : " " + arg);
}

// Reads descriptor fd to its end, then closes it.
inline std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fd);
  return text;
}

// What body writes to descriptor 2 (its own writes and its children's).
inline std::string capture_stderr(const std::function<void()>& body) {
  std::fflush(stderr);
  char name[] = "/tmp/dzv-stderr-XXXXXX";
  int file = ::mkstemp(name);
  EXPECT_NE(file, -1);
  ::unlink(name);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  body();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::lseek(file, 0, SEEK_SET);
  return read_to_end(file);
}

// The descriptors a child started now would inherit.
inline std::set<int> inheritable_fds(const std::set<int>& open) {
  std::set<int> kept;
  for (int fd : open) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) kept.insert(fd);
  }
  return kept;
}

inline std::set<int> parse_fds(const std::string& listing) {
  std::set<int> fds;
  std::istringstream in(listing);
  for (int fd; in >> fd;) fds.insert(fd);
  return fds;
}

// Reads a whole stream.
inline std::string read_all(std::FILE* stream) {
  std::string text;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stream)) > 0;)
    text.append(buffer, n);
  return text;
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory for the test, removed afterwards.
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = ::testing::TempDir() + "dzv-pipe-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~scratch_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Ignores SIGPIPE for a scope, as a caller that reads only part of a stream does; stages
// inherit it, so a producer whose reader left ends with an error exit, not a signal.
class sigpipe_ignored {
 public:
  sigpipe_ignored() { old_ = ::signal(SIGPIPE, SIG_IGN); }
  ~sigpipe_ignored() { ::signal(SIGPIPE, old_); }
  sigpipe_ignored(const sigpipe_ignored&) = delete;
  sigpipe_ignored& operator=(const sigpipe_ignored&) = delete;

 private:
  void (*old_)(int);
};

}  // namespace dzv::test
