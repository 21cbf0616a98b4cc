// Allocation-failure sweep: every exported operation, family by family, run with its first,
// second, third ... allocation failing (the C library's own included), until it runs with
// none failed. Each run must end by itself, give success or the failure its header documents
// for running out of memory, and leave no allocation behind beyond what it hands back.
#include <gtest/gtest.h>

#include "support/alloc_interposer.h"
#include "sweep_cases.h"

namespace {

using namespace dzv::test;
using namespace dzv::test::sweep_cases;

const Injector kAllocations{"allocation", alloc::arm, alloc::stop_failing, alloc::finish};

void sweep_all(std::vector<SweepCase> (*family)(const std::string&)) {
  sweep_family(kAllocations, family, "ENOMEM");
}

TEST(AllocSweep, SeesTheCLibrarysAllocations) {
  // fdopen allocates its stream inside the C library: failing that allocation must show.
  alloc::arm(1);
  FILE* stream = fdopen(dup(1), "w");
  bool failed = alloc::stop_failing();
  alloc::finish();
  EXPECT_TRUE(failed);
  EXPECT_EQ(stream, nullptr);
}

TEST(AllocSweep, Configuration) { sweep_all(config_cases); }
TEST(AllocSweep, OptionsFile) { sweep_all(options_cases); }
TEST(AllocSweep, NameValueLists) { sweep_all(nvlist_cases); }
TEST(AllocSweep, DeviceTree) { sweep_all(device_cases); }
TEST(AllocSweep, PhysicalPath) { sweep_all(phypath_cases); }
TEST(AllocSweep, PidFile) { sweep_all(pidfile_cases); }
TEST(AllocSweep, TemporaryFiles) { sweep_all(tmpfile_cases); }
TEST(AllocSweep, HashTable) { sweep_all(hash_cases); }
TEST(AllocSweep, ConversionsAndTexts) { sweep_all(text_cases); }
TEST(AllocSweep, QuietSpawn) { sweep_all(spawn_cases); }

TEST(AllocSweep, Streams) { sweep_all(stream_cases); }

}  // namespace
