// Host resources and limits: swap sizes, the file-system cache size, processor binding and
// the file-descriptor limit, through fakes of the host facilities and on the real host.
#include <dazuzoveda/misc_util.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/kstat.h"
#include "host/pause.h"
#include "host/processor.h"
#include "host/rctl.h"
#include "host/swap.h"
#include "support/sandbox.h"
#include "util/harness/misc_util_host.h"

namespace {

using namespace std::chrono_literals;
namespace host = dzv::host;

// What get_yrt_arcsize returns when it cannot find out the size. A plain 0 could be mistaken for
// an empty cache.
constexpr std::uint64_t kAllBits = ~std::uint64_t{0};

// Installs a fake for the lifetime of the guard.
template <auto Set, typename T>
class installed {
 public:
  // Set returns the setting it replaces, and the destructor puts that one back, also when an
  // ASSERT leaves the test early. Copying is deleted because a copy would restore the former
  // setting a second time.
  explicit installed(T fake) : former_(Set(fake)) {}
  ~installed() { Set(former_); }
  installed(const installed&) = delete;
  installed& operator=(const installed&) = delete;

 private:
  T former_;
};

// At namespace scope because count_pause, a plain function, has no object through which it could
// reach a list.
std::vector<std::chrono::milliseconds> pauses;
void count_pause(std::chrono::milliseconds d) { pauses.push_back(d); }

// Counts the waits instead of sleeping.
class counted_pauses {
 public:
  // Clearing the list here lets each test or table row count its own waits from zero.
  counted_pauses() : former_(host::set_pause(count_pause)) { pauses.clear(); }
  ~counted_pauses() { host::set_pause(former_); }

 private:
  host::pause_fn former_;
};

int wait_for(pid_t pid) {
  int status = 0;
  // A signal may interrupt waitpid before the child has ended; only that case is tried again.
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

// Runs body in a forked child (for changes to the process that must not outlive the test).
void in_child(const std::function<void()>& body) {
  // Output still buffered at the fork would be copied into the child and printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    // _exit runs no exit handlers and flushes no streams, so the child's failure messages have to
    // be written out by hand first.
    std::fflush(nullptr);
    // Failures recorded in the child live in the child's memory only. The exit status is what
    // carries them to the parent, where a child killed by a signal counts as failed too.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = wait_for(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed, see above";
}

// ---- swap -------------------------------------------------------------------------------

struct {
  host::anoninfo info;
  long page;
  bool fails;
} swap_fake;

// The operations are lambdas without captures, so what they answer has to come from swap_fake. A
// failing query returns before it touches the caller's record.
const host::swap_ops fake_swap{[](host::anoninfo* info) {
                                 if (swap_fake.fails) return -1;
                                 *info = swap_fake.info;
                                 return 0;
                               },
                               [] { return swap_fake.page; }};

TEST(HostSwap, CountsPagesInMegabytesAndKilobytes) {
  const struct {
    std::uint32_t max, resv;
    long page;
    bool fails;
    std::uint64_t total_mb, available_kb;
  } cases[] = {
      {256, 128, 8192, false, 2, 1024},                      // 2 MB in all, 1 MB of it reserved
      {100, 0, 8192, false, 0, 800},                         // below one megabyte
      {0, 0, 4096, false, 0, 0},                             // no swap
      {4000000000u, 1, 4096, false, 15625000, 15999999996},  // no 32-bit overflow
      {256, 128, 8192, true, 0, 0},                          // the query fails
  };
  installed<host::set_swap_ops, const host::swap_ops*> fake(&fake_swap);
  for (const auto& c : cases) {
    // The free pages are what the reservation leaves. In the first row 256 pages of 8 KB make 2
    // MB, and the 128 free ones make 1024 KB. In the second row 100 pages make 800 KB, which is 0
    // whole megabytes.
    swap_fake = {{c.max, c.max - c.resv, c.resv}, c.page, c.fails};
    // The page size is remembered between calls, so without this a row would be computed with the
    // page size of the row before it.
    dzv::forget_page_size();
    EXPECT_EQ(get_total_swap(), c.total_mb) << c.max << " pages of " << c.page;
    EXPECT_EQ(get_available_swap(), c.available_kb) << c.max << " pages of " << c.page;
  }
  // Drops the fake page size, so that later tests ask the host for its own.
  dzv::forget_page_size();
}

// The Linux backend's sysinfo(2) figures in whole pages; this shows its units even on a host
// without swap, where the comparison with /proc/meminfo below is 0 against 0.
TEST(HostSwap, LinuxFiguresInWholePages) {
  constexpr unsigned long long kPage = 4096;
  const struct {
    const char* what;
    unsigned long long total, unused;
    unsigned unit;
    long page;
    int result;
    std::uint32_t max, free, resv;
  } cases[] = {
      {"bytes", 2ull << 30, 3ull << 29, 1, 4096, 0, 524288, 393216, 131072},
      {"units of a page", 1000, 250, 4096, 4096, 0, 1000, 250, 750},
      {"unit 0 counts bytes", 3 * 8192, 8192, 0, 8192, 0, 3, 1, 2},
      {"part pages cut", 10 * kPage + 4095, 3 * kPage + 4095, 1, 4096, 0, 10, 3, 7},
      {"more free than in all", 4 * kPage, 9 * kPage, 1, 4096, 0, 4, 4, 0},
      {"no swap", 0, 0, 1, 4096, 0, 0, 0, 0},
      {"beyond 32 bits of pages", ((1ull << 32) + 5) * kPage, 0, 1, 4096, 0, 0xFFFFFFFFu, 0,
       0xFFFFFFFFu},
      {"no page size", kPage, kPage, 1, 0, -1, 7, 7, 7},
  };
  // In the first row 2 GiB are 524288 pages of 4096 bytes and the unused 1.5 GiB are 393216, which
  // leaves 131072 as reserved. A total of 2^32 + 5 pages must stop at the largest 32-bit number,
  // where plain truncation would give 5.
  for (const auto& c : cases) {
    struct sysinfo si {};
    si.totalswap = c.total;
    si.freeswap = c.unused;
    si.mem_unit = c.unit;
    // The sevens show whether the record was written: without a page size the call must return -1
    // and leave all three as they are.
    host::anoninfo info{7, 7, 7};
    EXPECT_EQ(host::summary_of(si, c.page, &info), c.result) << c.what;
    EXPECT_EQ(info.ani_max, c.max) << c.what;
    EXPECT_EQ(info.ani_free, c.free) << c.what;
    EXPECT_EQ(info.ani_resv, c.resv) << c.what;
  }
}

std::uint64_t meminfo_kb(const std::string& field) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t kb = 0;
  std::string unit;
  // Reads name, number and unit in step. A line without a unit, such as HugePages_Total, would
  // break the rhythm and end the loop, so this serves only fields that stand above those lines, as
  // the swap fields do.
  while (in >> name >> kb >> unit) {
    if (name == field + ":") return kb;
  }
  ADD_FAILURE() << field << " missing from /proc/meminfo";
  return 0;
}

TEST(HostSwap, AgreesWithMeminfo) {
  // Free swap can change while the test runs, so it is read before and after the call, and the
  // answer has to lie between the two readings.
  std::uint64_t free_before = meminfo_kb("SwapFree");
  std::uint64_t available = get_available_swap();
  std::uint64_t free_after = meminfo_kb("SwapFree");
  EXPECT_EQ(get_total_swap(), meminfo_kb("SwapTotal") / 1024);
  EXPECT_GE(available, std::min(free_before, free_after));
  EXPECT_LE(available, std::max(free_before, free_after));
}

// ---- kernel statistics ------------------------------------------------------------------

struct {
  // Each flag lets one step succeed: opening the statistics, finding the record, reading it and
  // finding the size in it. Switching them off one at a time covers each way to fail.
  bool opens, has_record, reads, has_size;
  std::uint64_t size;
  int opened, closed;
} stats_fake;

// Construction and destruction do the counting, so opened == closed says that each handle given
// out was also destroyed.
class fake_stats final : public host::kstat_handle {
 public:
  fake_stats() { ++stats_fake.opened; }
  ~fake_stats() override { ++stats_fake.closed; }
  host::kstat_record* lookup(const char* module, int instance, const char* name) override {
    bool wanted =
        std::strcmp(module, "yrt") == 0 && instance == 0 && std::strcmp(name, "arcstats") == 0;
    // The record is a member of the handle, so the pointer is good only until the handle is
    // closed.
    return wanted && stats_fake.has_record ? &record_ : nullptr;
  }
  int read(host::kstat_record* record) override {
    if (!stats_fake.reads) return -1;
    // The data appears only on a read, since lookup hands out a record with none. "hits" comes
    // first, so code that took the first value instead of looking for "size" would return 7.
    record->data = {{"hits", 7}};
    if (stats_fake.has_size) record->data.push_back({"size", stats_fake.size});
    return 0;
  }

 private:
  host::kstat_record record_{"yrt", 0, "arcstats", {}};
};

// The caller owns the handle. A null return stands for a host whose statistics cannot be opened,
// and then nothing is counted as opened.
host::kstat_handle* open_fake_stats() { return stats_fake.opens ? new fake_stats : nullptr; }

TEST(HostArcSize, AllBitsOnAnyFailureAndTheHandleAlwaysClosed) {
  const struct {
    bool opens, has_record, reads, has_size;
    std::uint64_t expected;
  } cases[] = {
      {true, true, true, true, 123456789012}, {false, true, true, true, kAllBits},
      {true, false, true, true, kAllBits},  // no "yrt" record
      {true, true, false, true, kAllBits},    {true, true, true, false, kAllBits},
  };
  installed<host::set_kstat_opener, host::kstat_opener> fake(open_fake_stats);
  for (const auto& c : cases) {
    stats_fake = {c.opens, c.has_record, c.reads, c.has_size, 123456789012, 0, 0};
    EXPECT_EQ(get_yrt_arcsize(), c.expected);
    EXPECT_EQ(stats_fake.closed, stats_fake.opened);
  }
}

// The opener takes no arguments, so the temporary directory has to reach it through this variable.
std::string stats_root;
host::kstat_handle* open_fixture_stats() { return host::open_named_stats(stats_root.c_str()); }

// The Linux backend on a named-statistics file laid out as the kernel publishes them.
TEST(HostArcSize, ReadsTheNamedStatisticsFile) {
  // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
  // X's.
  char dir[] = "/tmp/dzv-kstat-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  stats_root = dir;
  installed<host::set_kstat_opener, host::kstat_opener> fixture(open_fixture_stats);
  EXPECT_EQ(get_yrt_arcsize(), kAllBits) << "no record yet";
  dzv::test::write_file(stats_root + "/yrt/arcstats",
                        "13 1 0x01 147 39984 5436176912 2208755993012\n"
                        "name                            type data\n"
                        "hits                            4    98765\n"
                        "size                            4    4294967297\n"
                        "c_max                           4    16777216000\n");
  // The value is 2^32 + 1, so a size cut to 32 bits would come out as 1.
  EXPECT_EQ(get_yrt_arcsize(), 4294967297u);
  dzv::test::write_file(stats_root + "/yrt/arcstats", "name type data\nhits 4 1\n");
  EXPECT_EQ(get_yrt_arcsize(), kAllBits) << "no size row";
  dzv::test::remove_tree(stats_root);
}

TEST(HostArcSize, AllBitsWhereTheHostPublishesNoRecord) {
  // A host that does publish the record would answer with a real size, so the test has nothing to
  // check there.
  struct stat st;
  if (stat("/proc/spl/kstat/yrt/arcstats", &st) == 0) GTEST_SKIP() << "this host has one";
  EXPECT_EQ(get_yrt_arcsize(), kAllBits);
}

// ---- processor binding ------------------------------------------------------------------

struct {
  // With 3, attempts one to three fail and the fourth succeeds, because a bind works once the
  // number of binds exceeds this one.
  int failures;  // failed binds before one succeeds (INT_MAX: never)
  int set, state;
  int binds, set_queries, state_queries;
  int idtype, id, processor;
  int* former;
} bind_fake;

// Each failed attempt leaves its own errno, so the restored one shows which it was.
int attempt_errno(int attempt) { return attempt == 10 ? ENOMEM : EAGAIN + attempt; }

const host::processor_ops fake_processors{[](int idtype, int id, int processor, int* former) {
                                            ++bind_fake.binds;
                                            bind_fake.idtype = idtype, bind_fake.id = id,
                                            bind_fake.processor = processor;
                                            bind_fake.former = former;
                                            if (bind_fake.binds > bind_fake.failures) return 0;
                                            errno = attempt_errno(bind_fake.binds);
                                            return -1;
                                          },
                                          [](int pset, int, int* set) {
                                            ++bind_fake.set_queries;
                                            // Both queries spoil errno on purpose, even when they
                                            // succeed. The caller must still see the errno of the
                                            // failed bind, not EIO.
                                            errno = EIO;
                                            if (pset != host::PS_QUERY) return -1;
                                            *set = bind_fake.set;
                                            return 0;
                                          },
                                          [](int, int flag) {
                                            ++bind_fake.state_queries;
                                            errno = EIO;
                                            return flag == host::P_STATUS ? bind_fake.state : -1;
                                          }};

TEST(ProcessorBind, RetriesTransientFailuresAndStopsEarlyWhereWaitingCannotHelp) {
  const struct {
    const char* what;
    int failures, set, state;
    // A failed bind is followed by one look at the processor set and, if needed, at the processor
    // state. The look is not repeated: ten failed attempts still make one query. The tenth failure
    // is followed by a wait like the others, hence 10 binds and 10 waits.
    int result, binds, waits, queries, error;
  } cases[] = {
      {"bound at once", 0, host::PS_NONE, host::P_ONLINE, 0, 1, 0, 0, 0},
      {"in a processor set", INT_MAX, 3, host::P_ONLINE, -2, 1, 0, 1, EAGAIN + 1},
      {"off line", INT_MAX, host::PS_NONE, host::P_OFFLINE, -1, 1, 0, 1, EAGAIN + 1},
      {"state unknown", INT_MAX, host::PS_NONE, -1, -1, 1, 0, 1, EAGAIN + 1},
      {"bound at the fourth attempt", 3, host::PS_NONE, host::P_ONLINE, 0, 4, 3, 1, 0},
      {"never bound", INT_MAX, host::PS_NONE, host::P_ONLINE, -1, 10, 10, 1, ENOMEM},
  };
  installed<host::set_processor_ops, const host::processor_ops*> fake(&fake_processors);
  for (const auto& c : cases) {
    counted_pauses counted;
    bind_fake = {c.failures, c.set, c.state, 0, 0, 0, 0, 0, 0, nullptr};
    int former = 0;
    errno = 0;
    int result = kor_processor_bind(KOR_P_LWPID, 42, 3, &former);
    // Saved at once, since the checks below may change errno themselves.
    int error = errno;
    EXPECT_EQ(result, c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(bind_fake.binds, c.binds) << c.what;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.waits, 1000ms)) << c.what;
    EXPECT_EQ(bind_fake.set_queries, c.queries) << c.what;
    // Not an equality: a thread found in a processor set already has its answer, so the state need
    // not be asked for.
    EXPECT_LE(bind_fake.state_queries, c.queries) << c.what;
    EXPECT_EQ(bind_fake.idtype, KOR_P_LWPID);
    EXPECT_EQ(bind_fake.id, 42);
    EXPECT_EQ(bind_fake.processor, 3);
    EXPECT_EQ(bind_fake.former, &former);
  }
}

// The processors a thread may run on, in ascending order, so front() is the lowest and back() the
// highest. An id of 0 means the calling thread.
std::vector<int> cpus_of(pid_t tid) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(tid, sizeof mask, &mask), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

// Restricts the calling thread as taskset would.
void allow_only(const std::vector<int>& cpus) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : cpus) CPU_SET(cpu, &mask);
  ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
}

// The thread starts restricted, as under taskset: unbinding gives back that restriction, not
// every processor of the machine, also after a second bind.
TEST(ProcessorBind, BindsTheCallingThreadVisibly) {
  // Runs in a thread of its own, because the restriction and the binds would otherwise stay with
  // the thread that runs the remaining tests.
  std::thread([] {
    std::vector<int> allowed = cpus_of(0);
    ASSERT_FALSE(allowed.empty());
    // Dropping one processor makes the starting restriction differ from the full set, so an unbind
    // that simply allowed every processor would be noticed. With a single processor there is
    // nothing to drop.
    if (allowed.size() > 1) {
      allowed.erase(allowed.begin());
      allow_only(allowed);
    }
    int cpu = allowed.back();
    int former = -99;
    ASSERT_EQ(kor_processor_bind(KOR_P_LWPID, KOR_P_MYID, cpu, &former), 0) << strerror(errno);
    EXPECT_EQ(cpus_of(0), std::vector<int>{cpu});
    // A thread that may use just one processor cannot be told from a bound one, so that processor
    // is reported as the former binding.
    EXPECT_EQ(former, allowed.size() == 1 ? cpu : KOR_PBIND_NONE);

    EXPECT_EQ(kor_processor_bind(KOR_P_LWPID, KOR_P_MYID, KOR_PBIND_QUERY, &former), 0);
    EXPECT_EQ(former, cpu);
    EXPECT_EQ(cpus_of(0), std::vector<int>{cpu}) << "a query changes nothing";

    EXPECT_EQ(kor_processor_bind(KOR_P_LWPID, KOR_P_MYID, allowed.front(), &former), 0);
    EXPECT_EQ(former, cpu);
    // Here the thread is named by its real id, where the calls above used KOR_P_MYID; both must
    // reach the same remembered restriction.
    EXPECT_EQ(kor_processor_bind(KOR_P_LWPID, gettid(), KOR_PBIND_NONE, &former), 0);
    EXPECT_EQ(former, allowed.front());
    EXPECT_EQ(cpus_of(0), allowed) << "unbound again, to what it was allowed";
  }).join();
}

// Each thread, though bound and unbound by another, gets back what it was allowed before.
TEST(ProcessorBind, BindsEveryThreadOfAProcess) {
  int cpu = cpus_of(0).front();
  // Binding by process id moves every thread of the process, so it is done in a child to spare the
  // test program itself.
  in_child([cpu] {
    const std::vector<int> main_allowed = cpus_of(0);
    const std::vector<int> worker_allowed{main_allowed.back()};
    // Two pipes order the threads: `started` tells the main thread that the worker has restricted
    // itself and stored its id, and `looked` lets the worker end.
    int started[2], looked[2];
    ASSERT_EQ(pipe(started), 0);
    ASSERT_EQ(pipe(looked), 0);
    pid_t worker_tid = 0;
    std::thread worker([&] {
      worker_tid = gettid();
      allow_only(worker_allowed);
      char c = 0;
      EXPECT_EQ(write(started[1], &c, 1), 1);
      // The worker has to stay alive until here, because the affinity of a thread that has ended
      // can no longer be read.
      EXPECT_EQ(read(looked[0], &c, 1), 1);  // until the main thread has looked
    });
    char c = 0;
    ASSERT_EQ(read(started[0], &c, 1), 1);
    EXPECT_EQ(kor_processor_bind(KOR_P_PID, getpid(), cpu, nullptr), 0) << strerror(errno);
    EXPECT_EQ(cpus_of(0), std::vector<int>{cpu});
    EXPECT_EQ(cpus_of(worker_tid), std::vector<int>{cpu});
    // The bind named the process by its id and this call uses KOR_P_MYID, so both ways of meaning
    // the own process are covered.
    EXPECT_EQ(kor_processor_bind(KOR_P_PID, KOR_P_MYID, KOR_PBIND_NONE, nullptr), 0);
    EXPECT_EQ(cpus_of(0), main_allowed);
    EXPECT_EQ(cpus_of(worker_tid), worker_allowed);
    // Must come before the join: the worker is blocked in its read until this byte arrives.
    EXPECT_EQ(write(looked[1], &c, 1), 1);
    worker.join();
  });
}

// No processor there: one attempt. A processor that runs threads but an id that names no
// thread we may bind: the attempts go on, since the host cannot tell that waiting is futile.
TEST(ProcessorBind, RealHostRefusesWhatCannotBeBound) {
  const int online = cpus_of(0).front();
  // The first two rows differ in why the processor is missing: CPU_SETSIZE + 5 lies beyond what a
  // cpu_set_t can hold, while CPU_SETSIZE - 1 fits the set but names a processor the host is not
  // expected to have.
  const struct {
    int idtype, id, processor, error;
    std::size_t waits;
  } cases[] = {
      {KOR_P_LWPID, KOR_P_MYID, CPU_SETSIZE + 5, EINVAL, 0},
      {KOR_P_LWPID, KOR_P_MYID, CPU_SETSIZE - 1, EINVAL, 0},
      {KOR_P_PID, INT_MAX, online, ESRCH, 10},
      {KOR_P_LWPID, 1, online, ESRCH, 10},   // not a thread of ours
      {77, KOR_P_MYID, online, EINVAL, 10},  // an id type we cannot serve
  };
  for (const auto& c : cases) {
    counted_pauses counted;
    errno = 0;
    EXPECT_EQ(kor_processor_bind(c.idtype, c.id, c.processor, nullptr), -1) << c.processor;
    EXPECT_EQ(errno, c.error) << c.idtype << " " << c.id << " " << c.processor;
    EXPECT_EQ(pauses.size(), c.waits) << c.idtype << " " << c.id << " " << c.processor;
  }
}

// The processor states and sets of the Linux backend, on a laid-out processor tree.
TEST(ProcessorState, ReadsTheOnlineFiles) {
  dzv::test::in_sandbox([] {
    dzv::test::make_dirs("/tmp/sys/system/cpu/cpu0");  // cannot go off line: no file
    dzv::test::write_file("/tmp/sys/system/cpu/cpu1/online", "0\n");
    dzv::test::write_file("/tmp/sys/system/cpu/cpu2/online", "1\n");
    dzv::test::write_file("/tmp/sys/system/cpu/cpu1000/online", "0\n");
    dzv::test::bind_over("/tmp/sys", "/sys/devices");
    EXPECT_EQ(host::p_online(0, host::P_STATUS), host::P_ONLINE);
    EXPECT_EQ(host::p_online(1, host::P_STATUS), host::P_OFFLINE);
    EXPECT_EQ(host::p_online(2, host::P_STATUS), host::P_ONLINE);
    // Processor 3 has no directory at all, unlike processor 0, whose directory merely lacks the
    // "online" file and which therefore counts as on line.
    EXPECT_EQ(host::p_online(3, host::P_STATUS), -1);
    int set = 0;
    EXPECT_EQ(host::pset_assign(host::PS_QUERY, 1, &set), 0);
    EXPECT_EQ(set, host::PS_NONE);
    // A processor that does not exist belongs to no set that could be reported, so the query fails
    // instead of answering PS_NONE.
    EXPECT_EQ(host::pset_assign(host::PS_QUERY, 3, &set), -1);

    // The kernel refuses processor 1000, which the tree shows off line: one attempt, no wait.
    counted_pauses counted;
    errno = 0;
    EXPECT_EQ(kor_processor_bind(KOR_P_LWPID, KOR_P_MYID, 1000, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(pauses.empty());
  });
}

// ---- resource controls ------------------------------------------------------------------

// The fake's blocks carry a privilege that a replacement must keep.
struct fake_block {
  std::uint64_t value;
  int index;
  int privilege;
};

struct {
  // values is the chain of limits that the walk visits, and a successful replacement changes it in
  // place. failing_index says which of them refuses its first replace_failures replacements.
  std::vector<std::uint64_t> values;
  int first_failures, replace_failures, failing_index;
  int firsts, replaces;
  // Flags rather than checks inside the callbacks: the test reads them after each row.
  bool wrong_name, lost_privilege;
} rctl_fake;

// The host's block type is used here as plain storage, so the fake's fields are copied out of it
// byte by byte instead of through a cast pointer.
fake_block as_block(const host::rctlblk* b) {
  fake_block f;
  std::memcpy(&f, b, sizeof f);
  return f;
}

const host::rctl_ops fake_controls{
    [] { return sizeof(fake_block); },
    [](const char* name, host::rctlblk* old, host::rctlblk* value, int flag) {
      if (std::strcmp(name, "process.max-file-descriptor") != 0) rctl_fake.wrong_name = true;
      int index = 0;
      if (flag == host::RCTL_FIRST) {
        // The reads are counted from one: with first_failures at 9 the tenth succeeds, and with 10
        // the tenth fails as well.
        if (++rctl_fake.firsts <= rctl_fake.first_failures) return (errno = EAGAIN), -1;
      } else {
        index = as_block(old).index + 1;
        // Walking past the last value reports ENOENT, which is how the caller recognises the end
        // of the chain.
        if (index >= static_cast<int>(rctl_fake.values.size())) return (errno = ENOENT), -1;
      }
      // Each value gets a privilege of its own, 100 for the first and 101 for the second, so a
      // replacement built from the wrong block or from an empty one is caught below.
      fake_block f{rctl_fake.values[index], index, 100 + index};
      std::memcpy(value, &f, sizeof f);
      return 0;
    },
    [](const char* name, host::rctlblk* old, host::rctlblk* value, int flag) {
      if (std::strcmp(name, "process.max-file-descriptor") != 0) rctl_fake.wrong_name = true;
      fake_block was = as_block(old), now = as_block(value);
      if (flag != host::RCTL_REPLACE || now.privilege != was.privilege) {
        rctl_fake.lost_privilege = true;
        return (errno = EINVAL), -1;
      }
      // Counted before the failure check, so refused attempts are included. In the last row one
      // success on the first value and ten refusals on the second make 11.
      ++rctl_fake.replaces;
      // The order of the conditions matters: replace_failures is used up only by attempts on the
      // failing value, not by those on others.
      if (was.index == rctl_fake.failing_index && rctl_fake.replace_failures-- > 0) {
        return (errno = EAGAIN), -1;
      }
      rctl_fake.values[was.index] = now.value;
      return 0;
    },
    [](const host::rctlblk* b) { return as_block(b).value; },
    [](host::rctlblk* b, std::uint64_t v) {
      // Changes the value alone and keeps the index and the privilege, both of which the
      // replacement relies on.
      fake_block f = as_block(b);
      f.value = v;
      std::memcpy(b, &f, sizeof f);
    }};

TEST(FdLimits, WalkRaisesValuesUpToTheFirstThatSuffices) {
  const struct {
    const char* what;
    std::vector<std::uint64_t> values, after;
    int first_failures, replace_failures, failing_index;
    int result, replaces, waits;
  } cases[] = {
      {"first value already 8192", {8192, 20000}, {8192, 20000}, 0, 0, 0, 0, 0, 0},
      {"hard limit above 8192 kept", {1024, 20000}, {8192, 20000}, 0, 0, 0, 0, 1, 0},
      {"hard limit raised", {1024, 4096}, {8192, 8192}, 0, 0, 0, 0, 2, 0},
      {"higher soft limit kept", {10000, 20000}, {10000, 20000}, 0, 0, 0, 0, 0, 0},
      {"single value", {256}, {8192}, 0, 0, 0, 0, 1, 0},
      {"first read at the tenth attempt", {1024, 20000}, {8192, 20000}, 9, 0, 0, 0, 1, 9},
      {"first read never", {1024, 20000}, {1024, 20000}, 10, 0, 0, -1, 0, 10},
      {"replace at the fourth attempt", {1024, 20000}, {8192, 20000}, 0, 3, 0, 0, 4, 3},
      {"second replace never; first stays", {1024, 4096}, {8192, 4096}, 0, 99, 1, -1, 11, 10},
  };
  installed<host::set_rctl_ops, const host::rctl_ops*> fake(&fake_controls);
  // The walk stops at the first value of at least 8192. With {1024, 20000} the first is replaced
  // and 20000 ends it, giving one replacement; with {1024, 4096} both are raised, giving two.
  for (const auto& c : cases) {
    counted_pauses counted;
    rctl_fake = {c.values, c.first_failures, c.replace_failures, c.failing_index, 0, 0, false,
                 false};
    EXPECT_EQ(set_max_fd_limits(), c.result) << c.what;
    EXPECT_EQ(rctl_fake.values, c.after) << c.what;
    EXPECT_EQ(rctl_fake.replaces, c.replaces) << c.what;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.waits, 1000ms)) << c.what;
    EXPECT_FALSE(rctl_fake.wrong_name);
    EXPECT_FALSE(rctl_fake.lost_privilege) << c.what;
  }
}

rlimit fd_limits() {
  rlimit limits{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  return limits;
}

void set_fd_limits(rlim_t soft, rlim_t hard) {
  rlimit limits{soft, hard};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0) << soft << "/" << hard;
}

// Whether this process may set these limits: raising the hard limit takes a privilege
// (CAP_SYS_RESOURCE) that a test run need not have.
bool may_set_fd_limits(rlim_t soft, rlim_t hard) {
  rlimit limits{soft, hard};
  // This is more than a question: when it returns true, the new limits are already in force.
  return setrlimit(RLIMIT_NOFILE, &limits) == 0;
}

TEST(FdLimits, RealLimitRaisedToAtLeast8192AndNeverLowered) {
  // In a child, because a hard limit once lowered cannot be raised again without the privilege,
  // and later tests would inherit it.
  in_child([] {
    const rlim_t hard = fd_limits().rlim_max;
    if (hard >= 8192) {
      set_fd_limits(256, hard);
      EXPECT_EQ(set_max_fd_limits(), 0);
      EXPECT_EQ(fd_limits().rlim_cur, 8192u);
      EXPECT_EQ(fd_limits().rlim_max, hard) << "the hard limit is never lowered";
    }
    // The condition itself has set the limits to 9000 and 10000. Both exceed 8192, so the call
    // must leave them unchanged.
    if (may_set_fd_limits(9000, 10000)) {
      EXPECT_EQ(set_max_fd_limits(), 0);
      EXPECT_EQ(fd_limits().rlim_cur, 9000u);
      EXPECT_EQ(fd_limits().rlim_max, 10000u);
    }

    // Below a hard limit of 8192 the soft limit cannot reach 8192: ten tries, then -1.
    const rlim_t low = may_set_fd_limits(100, 4096) ? 4096 : fd_limits().rlim_max;
    ASSERT_LT(low, 8192u);
    set_fd_limits(100, low);
    // Without this the ten failed tries would really wait between attempts.
    counted_pauses counted;
    EXPECT_EQ(set_max_fd_limits(), -1);
    EXPECT_EQ(pauses.size(), 10u);
    EXPECT_EQ(fd_limits().rlim_cur, 100u);
    EXPECT_EQ(fd_limits().rlim_max, low);
  });
}

TEST(FdLimits, ControlsOtherThanTheDescriptorLimitDoNotExist) {
  counted_pauses counted;
  // An unknown control is retried like a passing failure: ten waits are recorded before the -1.
  EXPECT_EQ(dzv::set_resources("process.max-stack-size", 1), -1);
  EXPECT_EQ(pauses.size(), 10u);
}

}  // namespace
