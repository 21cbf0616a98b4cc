// check_link: real names of every kind, and the failures only a fake lstat can show.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <dazuzoveda/check_link.h>

#include "host/file_status.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;

// Checks check_link first against real names in a fresh temporary directory, then with a
// replacement lstat that plays a list of errors. The results seen are 1 for a name that is no
// link, -1 for a link, 0 for a missing name and -2 for a name that cannot be examined. play resets
// the shared script and installs the replacement, and TearDown takes it out again so that it does
// not reach the next test.
class CheckLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/check_link.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    dzv::host::set_link_status(nullptr);
    remove_tree(dir_);
  }
  std::string dir_;
};

TEST_F(CheckLink, SortsRealNames) {
  write_file(dir_ + "/file", "x");
  make_symlink("file", dir_ + "/link");
  make_symlink("nowhere", dir_ + "/dangling");
  // A link to itself: a path that goes through it fails with ELOOP.
  make_symlink("loop", dir_ + "/loop");
  struct {
    std::string name;
    int result;
  } cases[] = {
      {dir_ + "/file", 1},
      {dir_, 1},
      {dir_ + "/link", -1},
      {dir_ + "/dangling", -1},
      {dir_ + "/missing", 0},
      {dir_ + "/file/below", -2},                 // ENOTDIR
      {dir_ + "/loop/below", -2},                 // ELOOP
      {dir_ + "/" + std::string(5000, 'n'), -2},  // ENAMETOOLONG
      {"", 0},                                    // ENOENT
  };
  for (const auto& c : cases) EXPECT_EQ(check_link(c.name.c_str()), c.result) << c.name;
}

// A fake lstat that fails with the errors in `script` in turn, then asks the real one.
struct Script {
  int errors[8];
  int length;
  int calls;
};
Script script;

int scripted_lstat(const char* path, struct stat* st) {
  // Counts calls passed on to the real lstat too, so tests can tell how often the status was asked
  // for.
  int call = script.calls++;
  if (call < script.length) {
    errno = script.errors[call];
    return -1;
  }
  return lstat(path, st);
}

void play(std::initializer_list<int> errors) {
  // Clears the call count as well as the errors; errors has room for eight.
  script = {};
  for (int e : errors) script.errors[script.length++] = e;
  dzv::host::set_link_status(scripted_lstat);
}

TEST_F(CheckLink, SortsFailuresByErrno) {
  struct {
    int error;
    int result;
  } cases[] = {
      {EOVERFLOW, -1},    {EACCES, -2}, {EFAULT, -2}, {ENOTDIR, -2}, {EMULTIHOP, -2},
      {ENAMETOOLONG, -2}, {ELOOP, -2},  {ENOENT, 0},  {EIO, 0},      {ENOMEM, 0},
  };
  for (const auto& c : cases) {
    // The directory exists, so a second call would reach the real lstat and give 1 instead.
    play({c.error});
    EXPECT_EQ(check_link(dir_.c_str()), c.result) << "errno " << c.error;
    EXPECT_EQ(errno, c.error) << "errno is left as lstat set it";
    EXPECT_EQ(script.calls, 1);
  }
}

TEST_F(CheckLink, InterruptedStatusIsTriedFourTimes) {
  make_symlink("x", dir_ + "/link");
  const std::string link = dir_ + "/link";

  // Three interruptions use up three calls, and the fourth reaches the real lstat, which finds the
  // link.
  play({EINTR, EINTR, EINTR});
  EXPECT_EQ(check_link(link.c_str()), -1);
  EXPECT_EQ(script.calls, 4);

  play({EINTR, EINTR, ENOENT});
  EXPECT_EQ(check_link(link.c_str()), 0);
  EXPECT_EQ(script.calls, 3);

  // One more error than there are tries: the fifth is never played, and the last EINTR is what the
  // caller sees.
  play({EINTR, EINTR, EINTR, EINTR, EINTR});
  EXPECT_EQ(check_link(link.c_str()), -2);
  EXPECT_EQ(script.calls, 4);
  EXPECT_EQ(errno, EINTR);
}

// A null name is a bad address: answered as lstat answers one, without handing it the null.
TEST_F(CheckLink, NullNameIsABadAddress) {
  // With an empty script any call would go to the real lstat, so a count of 0 shows that none was
  // made.
  play({});
  errno = 0;
  EXPECT_EQ(check_link(nullptr), -2);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(script.calls, 0);
}

}  // namespace
