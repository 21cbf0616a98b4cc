// Every family at once: 8 threads, each running a fixed number of operations drawn at random
// from all of them (streams in every mode and closed early, quiet spawns, configuration and
// options lookups, device queries, physical paths, per-thread hash tables and random numbers,
// name-value lists, temporary files, the PID file). Afterwards the process must hold exactly
// what it held before: descriptors, children, open streams and live allocations.
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dazuzoveda/kor_random.h>

#include "support/alloc_interposer.h"
#include "support/fd_check.h"
#include "sweep_cases.h"

namespace {

using namespace dzv::test;

constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 400;

std::string take(char* text) {
  std::string copy = text ? text : "(null)";
  std::free(text);
  return copy;
}

std::string read_stream(FILE* stream) {
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
  return text;
}

void read_mode(const char* mode) {
  FILE* stream = kor_popen("/bin/echo hello | /usr/bin/tr a-z A-Z", mode, nullptr);
  ASSERT_NE(stream, nullptr) << std::strerror(errno);
  EXPECT_EQ(read_stream(stream), "HELLO\n");
  EXPECT_EQ(kor_pclose(stream), 0);
}

void write_mode(const char* mode) {
  FILE* stream = kor_popen("/usr/bin/tr a-z A-Z | /bin/cat > /dev/null", mode, nullptr);
  ASSERT_NE(stream, nullptr) << std::strerror(errno);
  std::fputs("hello\n", stream);
  std::fflush(stream);
  EXPECT_EQ(kor_pclose(stream), 0);
}

void early_close() {
  FILE* stream = kor_popen("/usr/bin/yes", kor_random64_nobias(2) ? "r" : "rr", nullptr);
  ASSERT_NE(stream, nullptr) << std::strerror(errno);
  char some[8];
  if (kor_random64_nobias(2) != 0) {
    EXPECT_EQ(std::fread(some, 1, sizeof some, stream), sizeof some);
  }
  int status = kor_pclose(stream);
  // The producer may end by the broken pipe (exit 255 of the supervisor) or finish first.
  EXPECT_TRUE(status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 255)) << status;
}

void quiet_spawn() {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  EXPECT_EQ(kor_system(argv), 0);
}

// The answers the lookups give when run alone.
std::string option_answer, option_val_answer;

void lookups() {
  EXPECT_EQ(take(get_kor_config_option("disk", "c0t0d0s0")), option_answer);
  EXPECT_EQ(take(get_kor_config_option_val("disk", "c1t0d0s3")), option_val_answer);
  char* value = nullptr;
  EXPECT_EQ(get_dravik_option("TIMEOUT", &value), 1);
  EXPECT_EQ(take(value), "30");
  nvlist_t* list = parseConfigFile("/etc/dravik/conf/dravik.conf", "cpu");
  ASSERT_NE(list, nullptr);
  char* count = nullptr;
  EXPECT_EQ(nvlist_lookup_string(list, "count", &count), 0);
  nvlist_free(list);
}

void device_queries() {
  EXPECT_NE(kor_get_dinfo_node("/dev/disk0"), DI_NODE_NIL);
  EXPECT_EQ(take(get_device_driver_inst("/dev/dsk/c0t0d0s0")), "sd0");
  int count = 0;
  std::free(returnInst("sd", &count));
  EXPECT_EQ(count, 2);
  phypath_list* paths = get_physical_path("c0t0d0s0", -1);
  ASSERT_NE(paths, nullptr);
  EXPECT_STREQ(paths->paths[0], "/pci@0,0/scsi@1/disk@0,0");
  std::free(paths->paths);
  std::free(paths);
}

void hash_and_random() {
  hash_table* table = create_hash(1 + static_cast<int>(kor_random64_nobias(16)));
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 20; ++i) {
    std::string key = std::to_string(kor_random64_nobias(10));
    int result = insert_hash(table, key.data(), static_cast<int>(key.size()), "v", 1);
    EXPECT_TRUE(result == 0 || result == -3) << result;
    EXPECT_NE(find_hash(table, key.data(), static_cast<int>(key.size())), nullptr);
  }
  destroy_hash(table);
}

void name_value_list() {
  nvlist_t* list = nullptr;
  ASSERT_EQ(nvlist_alloc(&list, NV_UNIQUE_NAME, 0), 0);
  EXPECT_EQ(nvlist_add_string(list, "a", "1"), 0);
  EXPECT_EQ(nvlist_add_string(list, "a", "2"), 0);
  char* value = nullptr;
  EXPECT_EQ(nvlist_lookup_string(list, "a", &value), 0);
  EXPECT_STREQ(value, "2");
  nvlist_free(list);
}

void temporary_file() {
  char* name = create_tempname(nullptr, "st");
  ASSERT_NE(name, nullptr);
  int fd = create_tempfile(name);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  delete_tempfile(name);
}

void pid_file() { EXPECT_EQ(read_pid(), 0); }

using Operation = void (*)();
const Operation kOperations[] = {
    [] { read_mode("r"); },
    [] { read_mode("rr"); },
    [] { write_mode("w"); },
    [] { write_mode("wr"); },
    early_close,
    quiet_spawn,
    lookups,
    device_queries,
    hash_and_random,
    name_value_list,
    temporary_file,
    pid_file,
};
constexpr int kOperationCount = sizeof kOperations / sizeof kOperations[0];

struct Share {
  int thread;
  int operations;
};

void* run_share(void* argument) {
  const Share& share = *static_cast<Share*>(argument);
  kor_seed64(0x5eed0000u + static_cast<uint64_t>(share.thread) * 0x4000u);
  for (int i = 0; i < share.operations; ++i) {
    // Warming up runs every operation; the measured run draws them at random.
    int which = share.operations == kOperationCount
                    ? i
                    : static_cast<int>(kor_random64_nobias(kOperationCount));
    kOperations[which]();
  }
  return nullptr;
}

// Threads with stacks small enough for the C library to keep all of them for the next run:
// a stack it makes afresh would come with bookkeeping that looks like a leak.
void run_threads(int per_thread) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 2u << 20);
  pthread_t threads[kThreads];
  Share shares[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    shares[t] = {t, per_thread};
    ASSERT_EQ(pthread_create(&threads[t], &attributes, run_share, &shares[t]), 0);
  }
  for (pthread_t thread : threads) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

bool registry_empty() {
  pthread_mutex_lock(&mutex);
  bool empty = listhead == nullptr;
  pthread_mutex_unlock(&mutex);
  return empty;
}

// Streams through the supervisor program, and through the fork that stands in for it.
class MixedStress : public testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Starts, MixedStress,
                         testing::Values(DZV_SUPERVISOR_PROGRAM, "/nonexistent/dzv-supervisor"),
                         [](const testing::TestParamInfo<const char*>& start) {
                           return start.index == 0 ? std::string("Program") : std::string("Fork");
                         });

TEST_P(MixedStress, EveryFamilyAtOnceLeavesNothingBehind) {
  const char* program = GetParam();
  in_sandbox([program] {
    dzv::pipe::set_supervisor_program(program);
    sweep_cases::lay_out_fixture();
    ASSERT_EQ(create_kor_config_list(), 0);  // read-only from here on, as the list requires
    option_answer = take(get_kor_config_option("disk", "c0t0d0s0"));
    option_val_answer = take(get_kor_config_option_val("disk", "c1t0d0s3"));
    ASSERT_NE(option_answer, "(null)");
    ASSERT_NE(option_val_answer, "(null)");
    // One pass of every operation in every thread first: the device snapshot, the standard
    // streams' buffers and the threads' own bookkeeping are made once and kept.
    run_threads(kOperationCount);
    std::set<int> fds = open_fds();
    alloc::arm(0);
    run_threads(kOperationsPerThread);
    long live = alloc::finish();
    EXPECT_GT(alloc::calls_made(), kThreads * kOperationsPerThread);  // the count sees them
    EXPECT_EQ(open_fds(), fds);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(registry_empty());
    EXPECT_EQ(live, 0) << "allocations made while the threads ran are still live";
    if (live != 0) {
      alloc::each_live([](void* block) {
        std::fprintf(stderr, "still live: %zu bytes at %p\n", malloc_usable_size(block), block);
      });
    }
    delete_kor_config_list();
  });
}

}  // namespace
