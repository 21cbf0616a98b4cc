// Quiet spawn: real programs, their wait statuses, silence on standard error, no environment.
#include <dazuzoveda/pipeline.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fd_check.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs a shell script through kor_system (the shell is only the test's child program).
int run_script(const char* script) {
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                  nullptr};
  return kor_system(argv);
}

TEST(KorSystem, ReturnsTheWaitStatusOfANormalExit) {
  EXPECT_EQ(run_script("exit 0"), 0);
  int status = run_script("exit 3");
  EXPECT_EQ(status, 768);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(KorSystem, ReturnsTheWaitStatusOfASignalledChild) {
  int status = run_script("kill -9 $$");
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(status & 0x7f, 9);
}

TEST(KorSystem, ProgramThatCannotBeStartedGivesMinusOne) {
  char missing[] = "/no/such/program";
  char* argv[] = {missing, nullptr};
  EXPECT_EQ(kor_system(argv), -1);
  // The path is used as given: a bare name is not looked up in a search path.
  char bare[] = "true";
  char* bare_argv[] = {bare, nullptr};
  EXPECT_EQ(kor_system(bare_argv), -1);
  char* empty[] = {nullptr};
  EXPECT_EQ(kor_system(empty), -1);
  EXPECT_EQ(kor_system(nullptr), -1);
}

TEST(KorSystem, ChildStandardErrorIsDevNullReadOnly) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The child's writes to descriptor 2 fail; its standard output is the caller's.
  int status = run_script(
      "echo noise >&2; echo loud 1>&2 2>/dev/null; "
      "readlink /proc/self/fd/2; "
      "if echo x >&2; then echo writable; else echo refused; fi");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(out, "/dev/null\nrefused\n");
}

TEST(KorSystem, ChildHasNoEnvironment) {
  ASSERT_EQ(setenv("DZV_SHOULD_NOT_LEAK", "1", 1), 0);
  ::testing::internal::CaptureStdout();
  char env[] = "/usr/bin/env";
  char* argv[] = {env, nullptr};
  int status = kor_system(argv);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
}

void on_alarm(int) {}

// An interrupted wait used to leave the child unreaped with the caller told -1: the status
// must be the child's, and no zombie may be left behind.
TEST(KorSystem, InterruptedWaitStillReturnsTheChildsStatus) {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: every alarm interrupts waitpid
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every_10ms{{0, 10000}, {0, 10000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_10ms, nullptr), 0);

  int status = run_script("sleep 0.3; exit 5");

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(status, 5 << 8);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(KorSystem, WaitsOnlyForItsOwnChild) {
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    pause();
    _exit(0);
  }
  EXPECT_EQ(run_script("exit 4"), 4 << 8);
  // The unrelated child is still there to be reaped by its owner.
  EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0);
  kill(other, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(KorSystem, LeavesNoDescriptorBehind) {
  auto before = dzv::test::open_fds();
  EXPECT_EQ(run_script("exit 0"), 0);
  char missing[] = "/no/such/program";
  char* argv[] = {missing, nullptr};
  EXPECT_EQ(kor_system(argv), -1);
  EXPECT_EQ(dzv::test::open_fds(), before);
}

std::vector<std::string> built_words(std::string text, size_t slots = 8) {
  std::vector<char*> array(slots, nullptr);
  cmd_builder(text.data(), array.data());
  std::vector<std::string> words;
  for (char* word : array) {
    if (word == nullptr) break;
    words.emplace_back(word);
  }
  return words;
}

TEST(CmdBuilder, CutsAtSpacesOnly) {
  EXPECT_THAT(built_words("/bin/ls  -l"), ElementsAre("/bin/ls", "-l"));
  EXPECT_THAT(built_words("  a b  "), ElementsAre("a", "b"));
  EXPECT_THAT(built_words("a\tb c\nd"), ElementsAre("a\tb", "c\nd"));
  EXPECT_THAT(built_words("'a b'"), ElementsAre("'a", "b'"));
}

TEST(CmdBuilder, NoWordsLeavesTheSlotsAsTheyWere) {
  for (const char* text : {"", "    "}) {
    std::string buffer = text;
    char marker[] = "untouched";
    char* slots[2] = {marker, marker};
    cmd_builder(buffer.data(), slots);
    EXPECT_EQ(slots[0], marker);
    EXPECT_EQ(slots[1], marker);
  }
}

TEST(CmdBuilder, WordsPointIntoTheTextAndServeKorSystem) {
  char text[] = "/bin/sh -c exit\t7";
  char* slots[4] = {};
  cmd_builder(text, slots);
  EXPECT_EQ(slots[0], text);
  EXPECT_EQ(slots[3], nullptr);
  // "exit\t7" is one word, which the shell reads as the script "exit 7".
  EXPECT_EQ(kor_system(slots), 7 << 8);
}

}  // namespace
