// The configuration readers keep all their state per call: many threads may read at once.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "dazuzoveda/config.h"
#include "dazuzoveda/misc_util.h"

namespace {

// Copies the text before freeing it, so the caller has nothing to release. Null becomes "-", which
// equals no expected value here and so counts as wrong.
std::string taken(char* text) {
  std::string out = text ? text : "-";
  std::free(text);
  return out;
}

TEST(ConfigThreads, ReadersRunInParallel) {
  dzv::test::ConfTree tree;
  tree.write(0, "beta\tAll=slow\n");
  tree.write(2, "beta\tc0t0d0=fast,nic=net,All=any\nbeta\tx=1,y=2\n");
  dzv::test::write_file(tree.dir(2) + "/dravik_options.conf", "Timeout = 30\n");
  ASSERT_EQ(create_kor_config_list(), 0);
  std::vector<std::thread> threads;
  // One slot per thread, sized before any thread starts, so the counters need no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong, &tree] {
      for (int i = 0; i < 100; ++i) {
        // "fast" stands only in the c0t0d0 entry of location 2; All=any or location 0's All=slow
        // would count as wrong.
        wrong[t] += taken(get_kor_config_option("beta", "c0t0d0s1")) != "fast";
        wrong[t] += taken(get_kor_config_option_val("beta", "nic4")) != "net";
        wrong[t] += taken(get_kor_config_param("beta", "y", 1)) != "2";
        wrong[t] += get_kor_config_option_entries_count("beta") != 2;
        wrong[t] += does_conf_file_exist(2) != 2;
        nvlist_t* list = parseConfigFile(tree.file(2).c_str(), "beta");
        wrong[t] += list == nullptr;
        kor_cfg_nvlist_destroy(list);
        char* value = nullptr;
        // Unless the call returns 1, || skips taken() and value is left alone.
        wrong[t] += get_dravik_option("timeout", &value) != 1 || taken(value) != "30";
      }
    });
  }
  // Join first: the threads use the list, tree and wrong until they end.
  for (std::thread& thread : threads) thread.join();
  delete_kor_config_list();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
