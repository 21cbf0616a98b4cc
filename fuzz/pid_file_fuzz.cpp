// The harness identity as read_pid and checkProcessName read it: the PID file's text, and the
// name query's output, from a stand-in for /bin/ps.
//
// Input: a flag byte, the PID file's text, the byte 0x01, and what the name query prints.
// With the flag's low bit set, the file starts with this process's id, so that the name query
// runs. read_pid gives 0, -1, or the id of a live process that the output names as a harness;
// checkProcessName gives 1 only when the output's first line ends in a harness name.
#include <dazuzoveda/readpid.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "private_root.h"

namespace {

const char* const kOutput = "/var/ps-output";

// The shell takes ps's output before awk reads it, and drops any NUL bytes on the way.
bool names_a_harness(std::string output) {
  std::erase(output, '\0');
  return output.find("vivi") != std::string::npos || output.find("dadevud") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_root();
  fuzz::make_dirs("/var/dravik");
  fuzz::stand_in("/usr/bin/ps", "cat " + std::string(kOutput) + "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = rest.find('\x01');
  std::string file = rest.substr(0, split);
  std::string output = split == std::string::npos ? "" : rest.substr(split + 1);
  if ((data[0] & 1) != 0) file = std::to_string(getpid()) + file;
  fuzz::write_text("/var/dravik/kor.pid", file);
  fuzz::write_text(kOutput, output);

  int pid = read_pid();
  if (pid < -1) std::abort();
  if (pid > 0 && (kill(pid, 0) != 0 || !names_a_harness(output))) std::abort();
  int named = checkProcessName(getpid());
  if (named < -1 || named > 1) std::abort();
  if (named == 1 && !names_a_harness(output)) std::abort();
  return 0;
}
