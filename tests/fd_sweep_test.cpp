// Descriptor-failure sweep: every exported operation, family by family, run with the first,
// second, third ... call that makes a descriptor failing with EMFILE, until it runs with
// none failed. Each run must end by itself, give success or a failure its header documents,
// and leave no descriptor open beyond what it hands back.
#include <gtest/gtest.h>

#include "support/fd_check.h"
#include "support/fd_interposer.h"
#include "sweep_cases.h"

namespace {

using namespace dzv::test;
using namespace dzv::test::sweep_cases;

// What was open when the injector was armed, to compare with what is open at the end.
std::set<int> open_at_arm;

void arm(long n) {
  open_at_arm = open_fds();
  fds::arm(n);
}

long still_open() {
  long extra = 0;
  for (int fd : open_fds()) extra += open_at_arm.count(fd) == 0 ? 1 : 0;
  return extra;
}

const Injector kDescriptors{"descriptor", arm, fds::stop_failing, still_open};

void sweep_all(std::vector<SweepCase> (*family)(const std::string&)) {
  sweep_family(kDescriptors, family, "EMFILE");
}

TEST(FdSweep, FailsTheChosenCall) {
  fds::arm(2);
  int first = dup(1);
  FILE* stream = fopen("/dev/null", "re");
  int saved = errno;
  EXPECT_TRUE(fds::stop_failing());
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(saved, EMFILE);
  close(first);
}

TEST(FdSweep, Configuration) { sweep_all(config_cases); }
TEST(FdSweep, OptionsFile) { sweep_all(options_cases); }
TEST(FdSweep, NameValueLists) { sweep_all(nvlist_cases); }
TEST(FdSweep, DeviceTree) { sweep_all(device_cases); }
TEST(FdSweep, PhysicalPath) { sweep_all(phypath_cases); }
TEST(FdSweep, PidFile) { sweep_all(pidfile_cases); }
TEST(FdSweep, TemporaryFiles) { sweep_all(tmpfile_cases); }
TEST(FdSweep, HashTable) { sweep_all(hash_cases); }
TEST(FdSweep, ConversionsAndTexts) { sweep_all(text_cases); }
TEST(FdSweep, QuietSpawn) { sweep_all(spawn_cases); }

TEST(FdSweep, Streams) { sweep_all(stream_cases); }

}  // namespace
