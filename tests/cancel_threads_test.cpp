// Cancelling a thread inside a library call: glibc cancels by unwinding, and unwinding through
// the library's noexcept frames would end the process. Each row runs one blocking call in a
// thread whose cancellation is already pending, so the first cancellation point inside the call
// is where it would act; the call must finish, the request must act at the thread's next
// cancellation point after it, and what the call locks must be free again. Each row runs in a
// sandboxed child, so a row that ends the process fails alone.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "dazuzoveda/config.h"
#include "dazuzoveda/dc.h"
#include "dazuzoveda/dinfo_util.h"
#include "dazuzoveda/kor_popen.h"
#include "dazuzoveda/misc_util.h"
#include "dazuzoveda/pipeline.h"
#include "dazuzoveda/readpid.h"
#include "dazuzoveda/tmpfile_util.h"
#include "host/memory.h"
#include "host/pause.h"
#include "host/processor.h"
#include "support/sandbox.h"
#include "util/stream/supervisor.h"

namespace {

using namespace dzv::test;

struct Row {
  const char* what;
  std::function<void()> prepare;  // in the child's main thread, before the cancelled thread
  std::function<bool()> call;     // in the cancelled thread: the library call, true if right
  std::function<void()> after;    // in the child's main thread once the thread has ended
};

struct Running {
  const Row* row;
  std::atomic<bool> cancel_sent{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> right{false};
};

void* cancelled_thread(void* arg) {
  auto* running = static_cast<Running*>(arg);
  // A spin has no cancellation point, so the request waits for the call.
  while (!running->cancel_sent.load()) {
  }
  running->right.store(running->row->call());
  running->returned.store(true);
  pthread_testcancel();
  return nullptr;
}

void run_row(const Row& row) {
  if (row.prepare) row.prepare();
  Running running;
  running.row = &row;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, cancelled_thread, &running), 0);
  ASSERT_EQ(pthread_cancel(thread), 0);
  running.cancel_sent.store(true);
  void* result = nullptr;
  ASSERT_EQ(pthread_join(thread, &result), 0);
  EXPECT_TRUE(running.returned.load()) << row.what << ": the call did not return";
  EXPECT_TRUE(running.right.load()) << row.what << ": wrong result";
  EXPECT_EQ(result, PTHREAD_CANCELED) << row.what << ": the request was lost";
  if (row.after) row.after();
}

bool equals(const char* got, const char* expected) {
  return got != nullptr && std::strcmp(got, expected) == 0;
}

// For a result the caller releases.
bool same_text(char* got, const char* expected) {
  bool same = equals(got, expected);
  std::free(got);
  return same;
}

void write_configuration() {
  unsetenv("KOR_CONF_DIR");  // the default directory, private to the sandbox
  write_file("/etc/dravik/conf/dravik.conf", "beta\tc0t0d0=fast,All=any\n");
  write_file("/etc/dravik/conf/dravik_options.conf", "Timeout = 30\n");
}

// ---- the bind retry loop, on a host that never binds, with short real pauses --------------

std::atomic<int> bind_attempts{0};

const dzv::host::processor_ops never_binds{[](int, int, int, int*) {
                                             ++bind_attempts;
                                             errno = EAGAIN;
                                             return -1;
                                           },
                                           [](int, int, int* set) {
                                             *set = dzv::host::PS_NONE;
                                             return 0;
                                           },
                                           [](int, int) { return dzv::host::P_ONLINE; }};

void short_real_pause(std::chrono::milliseconds) {
  timespec pause{0, 5'000'000};
  nanosleep(&pause, nullptr);  // a cancellation point, as the real pause is
}

// ---- a name-value list whose first allocations fail, so its 10 ms retry pauses are taken ---

std::atomic<int> allocations_to_fail{0};

void* failing_at_first(std::size_t size) {
  if (allocations_to_fail.fetch_sub(1) > 0) return nullptr;
  return std::malloc(size);
}

// ---- shared between a row's call and its after ---------------------------------------------

int temp_fd = -1;
char* temp_name = nullptr;
di_node_t snapshot_root = DI_NODE_NIL;
nvlist_t* made_list = nullptr;

// Streams through the supervisor program, or through the fork that stands in for it.
void use_program() { dzv::pipe::set_supervisor_program(DZV_SUPERVISOR_PROGRAM); }
void use_fork() { dzv::pipe::set_supervisor_program("/nonexistent/dzv-supervisor"); }

// Nothing between the two calls may be a cancellation point of the row's own (a read
// would be), so the stream is closed unread, on a pipeline that writes nothing to it.
bool read_stream() {
  std::FILE* stream = kor_popen("/bin/sleep 0.05 | /bin/true", "r", nullptr);
  return stream != nullptr && kor_pclose(stream) == 0;
}

void registry_free() {
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0) << "the registry lock is free";
  pthread_mutex_unlock(&mutex);
  EXPECT_EQ(listhead, nullptr);
}

const Row rows[] = {
    {"configuration list", write_configuration,
     [] { return create_kor_config_list() == 0 && get_kor_config_parameter_node("beta"); },
     [] { delete_kor_config_list(); }},
    {"name-value option", write_configuration,
     [] { return same_text(get_kor_config_option("beta", "c0t0d0s1"), "fast"); }, nullptr},
    {"name-value list retry pauses",
     [] {
       allocations_to_fail = 3;
       dzv::host::set_allocate(failing_at_first);
     },
     [] { return (made_list = kor_cfg_nvlist_create()) != nullptr; },
     [] {
       EXPECT_LT(allocations_to_fail.load(), 0) << "the failures were retried";
       kor_cfg_nvlist_destroy(made_list);
       dzv::host::set_allocate(nullptr);
     }},
    {"direct query", write_configuration,
     [] { return same_text(get_kor_config_param("beta", "All", 0), "any"); }, nullptr},
    {"options file", write_configuration,
     [] {
       char* value = nullptr;
       return get_dravik_option("timeout", &value) == 1 && same_text(value, "30");
     },
     nullptr},
    {"calculator start and conversion", nullptr,
     [] { return estb_dc() == 0 && equals(base10tobase2("255"), "11111111"); },
     [] {
       const char* back = base2tobase10("11");
       EXPECT_STREQ(back, "3") << "the calculator is still in step";
     }},
    {"conversion", [] { ASSERT_EQ(estb_dc(), 0); },
     [] { return equals(base2tobase10("1111111111"), "1023"); }, nullptr},
    {"processor bind retry loop",
     [] {
       dzv::host::set_processor_ops(&never_binds);
       dzv::host::set_pause(short_real_pause);
     },
     [] { return kor_processor_bind(KOR_P_LWPID, KOR_P_MYID, 0, nullptr) == -1; },
     [] {
       EXPECT_EQ(bind_attempts.load(), 10) << "every attempt made";
       dzv::host::set_processor_ops(nullptr);
       dzv::host::set_pause(nullptr);
     }},
    {"temporary file", nullptr,
     [] {
       temp_name = create_tempname(nullptr, "cancel");
       temp_fd = temp_name ? create_tempfile(temp_name) : -1;
       return temp_fd >= 0;
     },
     [] {
       close(temp_fd);
       delete_tempfile(temp_name);
       char* again = create_tempname(nullptr, "again");  // would hang if dir_lock were held
       EXPECT_NE(again, nullptr);
       std::free(again);
     }},
    {"harness lookup",
     [] { write_file("/var/dravik/kor.pid", std::to_string(getpid()) + "\nKOR_PID\n"); },
     [] { return read_pid() == 0 && checkProcessName(getpid()) == 0; }, nullptr},
    {"device snapshot", nullptr,
     [] {
       snapshot_root = kor_get_di_root();
       return true;  // whatever this host's tree gives; after compares
     },
     [] { EXPECT_EQ(kor_get_di_root(), snapshot_root) << "di_lock is free, the snapshot kept"; }},
    {"stream read and closed", use_program, read_stream, registry_free},
    {"stream read and closed, forked supervisor", use_fork, read_stream, registry_free},
    {"stream written, flushed on close", use_program,
     [] {
       std::FILE* stream = kor_popen("/bin/cat > /dev/null", "w", nullptr);
       if (stream == nullptr) return false;
       std::fputs("buffered until the close\n", stream);
       return kor_pclose(stream) == 0;
     },
     registry_free},
    {"stream closed with its stages", use_program,
     [] {
       std::FILE* stream = kor_popen("/bin/true | /bin/false", "r", nullptr);
       int statuses[2] = {0, 0};
       std::size_t count = 0;
       return stream != nullptr && kor_pclose_stages(stream, statuses, 2, &count) == 0 &&
              count == 2 && statuses[1] == 1 << 8;
     },
     registry_free},
    {"pipeline run", nullptr,
     [] {
       char** list = nullptr;
       uint32_t count = 0;
       pipeline_stage* head = nullptr;
       pipeline_stage* tail = nullptr;
       if (make_cmd_list("/bin/true | /bin/sleep 0.05", &list, &count, "|") != 0) return false;
       int built = create_pipeline(list, count, &head, &tail, "r");
       free_args(list, count);
       return built == 0 && exec_pipeline(head, tail) == 0;
     },
     nullptr},
    {"quiet spawn", nullptr,
     [] {
       char sleep[] = "/bin/sleep";
       char time[] = "0.05";
       char* const argv[] = {sleep, time, nullptr};
       return kor_system(argv) == 0;
     },
     nullptr},
};

TEST(CancelThreads, CancellationActsAfterTheLibraryCall) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    in_sandbox([&row] { run_row(row); });
  }
}

}  // namespace
