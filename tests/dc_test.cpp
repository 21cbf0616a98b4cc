// The calculator coprocess: the script it is sent, the replies read back, and what happens
// when the calculator is missing, dies or is replaced.
//
// Every case runs in the sandbox, which is also a fresh process: the coprocess state is
// process-wide, and "/usr/bin/dc" may be swapped for a fake there.
#include <dazuzoveda/dc.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fd_check.h"
#include "support/sandbox.h"
#include "util/data/dc.h"

namespace {

using namespace dzv::test;

constexpr const char kRecord[] = "/tmp/dc-input";

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The fake calculator: this test program itself, started by a script at /usr/bin/dc with
// DZV_FAKE_DC naming the record file. It appends every byte it reads to the record before it
// answers, and answers each request ("ps.\n") as its mode says: "answer" replies 7; "cut"
// closes its input and dies in the middle of a two-line reply.
[[noreturn]] void run_fake_calculator(const char* record, std::string mode) {
  int log = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) _exit(2);
  std::string window;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(0);
    write_all(log, buffer, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      window = (window + buffer[i]).substr(window.size() == 4 ? 1 : 0);
      if (window != "ps.\n") continue;
      if (mode == "cut") {
        close(STDIN_FILENO);
        write_all(STDOUT_FILENO, "12\\\n", 4);
        _exit(0);
      }
      write_all(STDOUT_FILENO, "7\n", 2);
    }
  }
}

[[maybe_unused]] const bool kStartedAsFake = [] {
  if (const char* record = std::getenv("DZV_FAKE_DC")) {
    const char* mode = std::getenv("DZV_FAKE_DC_MODE");
    run_fake_calculator(record, mode != nullptr ? mode : "answer");
  }
  return false;
}();

// Inside the sandbox: puts the fake calculator at /usr/bin/dc.
void install_fake_calculator(const std::string& mode) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  write_file("/usr/bin/dc",
             "#!/bin/sh\nexport DZV_FAKE_DC=" + std::string(kRecord) + " DZV_FAKE_DC_MODE=" + mode +
                 "\nexec '" + self + "'\n",
             0755);
}

std::string text_or_null(const char* result) { return result ? result : "(null)"; }

// Standard error goes to a file while this lives.
class StderrCapture {
 public:
  explicit StderrCapture(const std::string& path) : path_(path) {
    saved_ = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  std::string text() const { return read_file(path_); }

 private:
  std::string path_;
  int saved_;
};

std::string pipe_inode(const std::string& fd_link) {
  std::error_code ec;
  return std::filesystem::read_symlink(fd_link, ec).string();
}

TEST(Calculator, WritesTheScriptExactly) {
  in_sandbox([] {
    install_fake_calculator("answer");
    ASSERT_EQ(estb_dc(), 0);
    EXPECT_EQ(text_or_null(base2tobase10("1111111111")), "7");
    EXPECT_EQ(text_or_null(base2tobase10("1111111111")), "7");
    EXPECT_EQ(text_or_null(base10tobase2("255")), "7");
    // Refused texts send nothing and leave the radixes as they were.
    for (const char* refused :
         {"", "  \n", "12a", "0x10", "+5", "1e3", "1 000 000", "12 34", "5\n7", "1_0", "1.2.3"}) {
      EXPECT_EQ(base10tobase2(refused), nullptr) << refused;
    }
    EXPECT_EQ(base10tobase2(nullptr), nullptr);
    EXPECT_EQ(base2tobase10("102"), nullptr);
    EXPECT_EQ(base2tobase10("1111 0000"), nullptr);
    EXPECT_EQ(text_or_null(base10tobase2(" \t_2.56\n")), "7");
    EXPECT_EQ(read_file(kRecord),
              " 2i\n1111111111ps.\n"
              "1111111111ps.\n"
              "1010i\n 2o\n255ps.\n"
              " \t_2.56\nps.\n");
    EXPECT_EQ(text_or_null(base2tobase10("1")), "7");
    EXPECT_THAT(read_file(kRecord), ::testing::EndsWith("ps.\n 2i\n1010o\n1ps.\n"));
  });
}

struct Conversion {
  bool to_decimal;
  std::string number;
  std::string expected;
};

TEST(Calculator, ConvertsThroughTheRealCalculator) {
  const std::string ones300(300, '1');
  const std::string two_to_300_less_1 =
      "2037035976334486086268445688409378161051468393665936250636140449354381299763336706183"
      "397375";
  // Alternating directions, so every radix command is exercised against the real program.
  const std::vector<Conversion> cases = {
      {true, "1111111111", "1023"},
      {true, "1111111111", "1023"},
      {false, "255", "11111111"},
      {false, "0", "0"},
      {true, "_1010", "-10"},
      {false, "_10", "-1010"},
      // 91 digits, printed by the calculator over continuation lines.
      {true, ones300, two_to_300_less_1},
      {false, two_to_300_less_1, ones300},
  };
  in_sandbox([&] {
    ASSERT_EQ(estb_dc(), 0);
    for (const Conversion& c : cases) {
      const char* result =
          c.to_decimal ? base2tobase10(c.number.c_str()) : base10tobase2(c.number.c_str());
      EXPECT_EQ(text_or_null(result), c.expected) << c.number;
    }
  });
}

TEST(Calculator, ReplyLongerThanTheBufferIsWholeAndReadToItsEnd) {
  in_sandbox([] {
    ASSERT_EQ(estb_dc(), 0);
    const std::string ones(3500, '1');
    const char* decimal = base2tobase10(ones.c_str());
    ASSERT_NE(decimal, nullptr);
    std::string kept = decimal;
    EXPECT_EQ(kept.size(), 1054u);
    EXPECT_EQ(kept.find_first_not_of("0123456789"), std::string::npos);
    // Nothing of the long reply is left over for the next conversion.
    EXPECT_EQ(text_or_null(base2tobase10("1010")), "10");
    EXPECT_EQ(text_or_null(base10tobase2(kept.c_str())), ones);
  });
}

TEST(Calculator, ConversionsBeforeTheStartGiveNull) {
  in_sandbox([] {
    EXPECT_EQ(base2tobase10("1"), nullptr);
    EXPECT_EQ(base10tobase2("1"), nullptr);
  });
}

TEST(Calculator, MissingProgramIsReportedByTheChild) {
  in_sandbox([] {
    ASSERT_EQ(unlink("/usr/bin/dc"), 0);
    StderrCapture err("/tmp/stderr");
    ASSERT_EQ(estb_dc(), 0);
    // The first request may still reach the pipe before the child has gone.
    const char* first = base2tobase10("1");
    EXPECT_TRUE(first == nullptr || *first == '\0') << first;
    EXPECT_EQ(base2tobase10("1"), nullptr);
    EXPECT_EQ(base10tobase2("1"), nullptr);
    EXPECT_EQ(err.text(), "program /usr/bin/dc is not present: No such file or directory\n");
  });
}

// The calculator dies halfway through a reply: no half number comes back, and the coprocess
// counts as gone, whether the broken pipe arrives as a signal or (ignored) as an error.
TEST(Calculator, DeathMidReplyGivesEmptyTextThenNull) {
  for (bool ignore_sigpipe : {false, true}) {
    SCOPED_TRACE(ignore_sigpipe ? "SIGPIPE ignored" : "SIGPIPE handled");
    in_sandbox([ignore_sigpipe] {
      install_fake_calculator("cut");
      ASSERT_EQ(estb_dc(), 0);
      if (ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
      pid_t calculator = dzv::dc::coprocess_pid();
      EXPECT_EQ(text_or_null(base2tobase10("1")), "");
      EXPECT_EQ(kill(calculator, 0), -1) << "the dead calculator was not reaped";
      EXPECT_EQ(base2tobase10("1"), nullptr);
      EXPECT_EQ(base10tobase2("1"), nullptr);
      // A new coprocess clears the mark.
      install_fake_calculator("answer");
      ASSERT_EQ(estb_dc(), 0);
      EXPECT_EQ(text_or_null(base10tobase2("1")), "7");
    });
  }
}

TEST(Calculator, BrokenPipeSignalStopsConversionsUntilRestart) {
  in_sandbox([] {
    ASSERT_EQ(estb_dc(), 0);
    ASSERT_EQ(text_or_null(base2tobase10("1")), "1");
    // Any broken pipe of the process counts: the flag is process-wide.
    raise(SIGPIPE);
    EXPECT_EQ(base2tobase10("1"), nullptr);
    EXPECT_EQ(base10tobase2("1"), nullptr);
    ASSERT_EQ(estb_dc(), 0);
    EXPECT_EQ(text_or_null(base10tobase2("2")), "10");
  });
}

TEST(Calculator, PipesAreCloseOnExecAndOnlyTheCalculatorHoldsItsEnds) {
  in_sandbox([] {
    std::set<int> before = open_fds();
    ASSERT_EQ(estb_dc(), 0);
    ASSERT_EQ(text_or_null(base2tobase10("11")), "3");  // the calculator is running
    std::vector<int> ours;
    for (int fd : open_fds()) {
      if (before.count(fd) == 0) ours.push_back(fd);
    }
    ASSERT_EQ(ours.size(), 2u);
    for (int fd : ours) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;

    std::string proc = "/proc/" + std::to_string(dzv::dc::coprocess_pid()) + "/fd/";
    std::string input = pipe_inode(proc + "0");
    std::string output = pipe_inode(proc + "1");
    EXPECT_THAT(input, ::testing::StartsWith("pipe:"));
    EXPECT_THAT(output, ::testing::StartsWith("pipe:"));
    for (const auto& entry : std::filesystem::directory_iterator(proc)) {
      std::string name = entry.path().filename();
      if (name == "0" || name == "1") continue;
      std::string target = pipe_inode(entry.path());
      EXPECT_NE(target, input) << "the calculator holds its input pipe as fd " << name;
      EXPECT_NE(target, output) << "the calculator holds its output pipe as fd " << name;
    }
  });
}

TEST(Calculator, SecondStartEndsAndReapsTheFirst) {
  in_sandbox([] {
    ASSERT_EQ(estb_dc(), 0);
    ASSERT_EQ(text_or_null(base2tobase10("1010")), "10");
    pid_t first = dzv::dc::coprocess_pid();
    std::set<int> fds = open_fds();

    ASSERT_EQ(estb_dc(), 0);
    EXPECT_NE(dzv::dc::coprocess_pid(), first);
    EXPECT_EQ(kill(first, 0), -1) << "the first calculator is still there (or a zombie)";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(open_fds(), fds);
    // The new calculator starts in radix ten again, and the library knows it.
    EXPECT_EQ(text_or_null(base2tobase10("1010")), "10");
  });
}

// Lowers the descriptor limit so that exactly `free` descriptor numbers below it are unused.
void leave_free_descriptors(int free) {
  std::set<int> open = open_fds();
  int limit = 0;
  for (int unused = 0; unused < free; ++limit) {
    if (open.count(limit) == 0) ++unused;
  }
  struct rlimit lowered;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lowered), 0);
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

// No descriptors for the first pipe, or for the second once the first is made: -1, the
// half-made pipes closed again, and conversions refused as before a start.
TEST(Calculator, StartWithoutDescriptorsFailsAndKeepsNone) {
  for (int free : {0, 1, 2, 3}) {
    SCOPED_TRACE("free descriptors: " + std::to_string(free));
    in_sandbox([free] {
      struct rlimit saved;
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      std::set<int> before = open_fds();
      leave_free_descriptors(free);
      int started = estb_dc();
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      EXPECT_EQ(started, -1);
      EXPECT_EQ(open_fds(), before);
      EXPECT_EQ(dzv::dc::coprocess_pid(), -1);
      EXPECT_EQ(base2tobase10("1"), nullptr);
      EXPECT_EQ(base10tobase2("1"), nullptr);
    });
  }
}

TEST(Calculator, StartsWithLowDescriptorsClosed) {
  in_sandbox([] {
    // A caller that has closed its standard input and output: the pipes may get 0 and 1.
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    int started = estb_dc();
    const char* result = base10tobase2("5");
    std::string got = text_or_null(result);
    dup2(saved_in, STDIN_FILENO);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_in);
    close(saved_out);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(got, "101");
  });
}

struct CheckCase {
  const char* text;
  int radix;
  bool ok;
};

TEST(NumberCheck, AcceptsOneNumberWithSignPointAndBlanksAround) {
  const CheckCase cases[] = {
      {"0", 2, true},
      {"1", 2, true},
      {"2", 2, false},
      {"0123456789", 10, true},
      {"_1.5", 10, true},
      {" \t1\n", 10, true},
      {"", 2, false},
      {"", 10, false},
      {"_", 10, false},
      {". \t\n_", 10, false},
      {"1a", 10, false},
      {"A", 10, false},
      {"-1", 10, false},
      {"1,0", 10, false},
      {"1\r", 10, false},
      {"9", 2, false},
      {"\xb1", 10, false},
      // One number only: the calculator would convert the last and keep the others.
      {"1 0 1", 2, false},
      {"1111 0000", 2, false},
      {"1 000 000", 10, false},
      {"12 34", 10, false},
      {"5\n7", 10, false},
      {"1\t2", 10, false},
      // The sign stands first, the point at most once.
      {"1_0", 10, false},
      {"__1", 10, false},
      {"_ 1", 10, false},
      {" _1 ", 10, true},
      {"1.2.3", 10, false},
      {"..1", 10, false},
      {".5", 10, true},
      {"5.", 10, true},
      {"_.1", 2, true},
      {".", 10, false},
      {"_.", 10, false},
      {"\n\n10\n\n", 2, true},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(dzv::dc::number_text_ok(c.text, c.radix), c.ok)
        << '"' << c.text << "\" in radix " << c.radix;
  }
  EXPECT_FALSE(dzv::dc::number_text_ok(nullptr, 10));
}

}  // namespace
