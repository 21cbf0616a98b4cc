// Runs one command inside the test sandbox, where the machine's root is a throwaway copy, so
// that an install to /usr/local or /usr (or of the Debian packages) can be tried for real:
//   in_sandbox COMMAND [ARGS...]   (exits 0 when the command did)
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

std::vector<char*> command;

TEST(InSandbox, CommandSucceeds) {
  ASSERT_FALSE(command.empty()) << "usage: in_sandbox COMMAND [ARGS...]";
  dzv::test::in_sandbox([] {
    pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
      execvp(command[0], command.data());
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) == -1) ASSERT_EQ(errno, EINTR) << std::strerror(errno);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << command[0] << " ended with wait status " << status;
  });
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  command.assign(argv + 1, argv + argc);
  command.push_back(nullptr);
  if (argc < 2) command.clear();
  return RUN_ALL_TESTS();
}
