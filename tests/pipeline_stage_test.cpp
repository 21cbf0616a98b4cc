// Pipeline stages: chains built from command lines, redirections, path checks, releasing.
#include <dazuzoveda/pipeline.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "access_seam.h"

namespace {

using ::testing::ElementsAreArray;

// A command line cut into commands, released at the end unless create_pipeline took it.
struct CommandList {
  explicit CommandList(const char* line) {
    EXPECT_EQ(make_cmd_list(line, &list, &count, "|"), 0) << line;
  }
  ~CommandList() {
    if (!released) free_args(list, count);
  }
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;

  char** list = nullptr;
  uint32_t count = 0;
  bool released = false;
};

// What create_pipeline made of a line: its result, errno, what it wrote to standard error.
struct Built {
  int result = 0;
  int error = 0;
  std::string message;
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  ~Built() { clear_pipeline(head); }
};

// Builds the chain for line; list_released says whether a failure releases the command list.
void build(Built& built, const char* line, const char* mode = "r", bool list_released = false) {
  CommandList commands(line);
  pipeline_stage* sentinel = reinterpret_cast<pipeline_stage*>(&built);
  built.head = built.tail = sentinel;
  ::testing::internal::CaptureStderr();
  errno = 0;
  built.result = create_pipeline(commands.list, commands.count, &built.head, &built.tail, mode);
  built.error = errno;
  built.message = ::testing::internal::GetCapturedStderr();
  if (built.result != 0) {
    EXPECT_EQ(built.head, sentinel) << "head written on failure";
    EXPECT_EQ(built.tail, sentinel) << "tail written on failure";
    built.head = built.tail = nullptr;
    commands.released = list_released;
  }
}

// The words the stage's program receives: argv up to its first null slot.
std::vector<std::string> program_words(const pipeline_stage* stage) {
  std::vector<std::string> words;
  for (char** slot = stage->argv; *slot != nullptr; ++slot) words.emplace_back(*slot);
  return words;
}

TEST(CreatePipeline, OneCommandIsOneStageThatIsHeadAndTail) {
  Built built;
  build(built, "/bin/echo hello world");
  ASSERT_EQ(built.result, 0);
  ASSERT_NE(built.head, nullptr);
  EXPECT_EQ(built.head, built.tail);
  const pipeline_stage& stage = *built.head;
  EXPECT_EQ(stage.index, 1);
  EXPECT_EQ(stage.next, nullptr);
  EXPECT_EQ(stage.argc, 3u);
  EXPECT_THAT(program_words(&stage), ElementsAreArray({"/bin/echo", "hello", "world"}));
  EXPECT_EQ(stage.argv[3], nullptr);
  EXPECT_EQ(stage.pid, -1);
  EXPECT_EQ(stage.read_fd, -1);
  EXPECT_EQ(stage.status, -1);
  EXPECT_EQ(stage.flags, 0u);
  EXPECT_EQ(stage.out_file, nullptr);
  EXPECT_EQ(stage.in_file, nullptr);
  EXPECT_EQ(built.message, "");
}

TEST(CreatePipeline, StagesAreChainedInOrderAndNumberedFromOne) {
  Built built;
  build(built, "/bin/ls -l | /usr/bin/sort -r | /usr/bin/wc -l");
  ASSERT_EQ(built.result, 0);
  const char* programs[] = {"/bin/ls", "/usr/bin/sort", "/usr/bin/wc"};
  int index = 1;
  const pipeline_stage* last = nullptr;
  for (const pipeline_stage* stage = built.head; stage != nullptr; stage = stage->next) {
    ASSERT_LE(index, 3);
    EXPECT_EQ(stage->index, index);
    EXPECT_STREQ(stage->argv[0], programs[index - 1]);
    last = stage;
    ++index;
  }
  EXPECT_EQ(index, 4);
  EXPECT_EQ(last, built.tail);
}

TEST(CreatePipeline, NoCommandsGivesNullHeadAndTail) {
  pipeline_stage* head = reinterpret_cast<pipeline_stage*>(&head);
  pipeline_stage* tail = head;
  EXPECT_EQ(create_pipeline(nullptr, 0, &head, &tail, "r"), 0);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(tail, nullptr);
}

TEST(CreatePipeline, QuotedWordsLoseTheirQuotes) {
  Built built;
  build(built, "/bin/echo \"a | b\" 'c d' {e f}");
  ASSERT_EQ(built.result, 0);
  EXPECT_THAT(program_words(built.head), ElementsAreArray({"/bin/echo", "a | b", "c d", "e f"}));
}

struct RedirectCase {
  const char* line;
  std::vector<std::string> program_words;
  uint32_t argc;
  const char* out_file;
  const char* in_file;
  uint32_t flags;
};

class Redirections : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(Redirections, AreRecordedAndKeptFromTheProgram) {
  const RedirectCase& c = GetParam();
  Built built;
  build(built, c.line);
  ASSERT_EQ(built.result, 0) << built.message;
  const pipeline_stage& stage = *built.head;
  EXPECT_THAT(program_words(&stage), ElementsAreArray(c.program_words));
  EXPECT_EQ(stage.argc, c.argc);
  if (c.out_file != nullptr) {
    EXPECT_STREQ(stage.out_file, c.out_file);
  } else {
    EXPECT_EQ(stage.out_file, nullptr);
  }
  if (c.in_file != nullptr) {
    EXPECT_STREQ(stage.in_file, c.in_file);
  } else {
    EXPECT_EQ(stage.in_file, nullptr);
  }
  EXPECT_EQ(stage.flags, c.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Redirections,
    ::testing::Values(
        // Everything after the file of ">" is ignored, further operators included.
        RedirectCase{"/bin/echo a b > out c < in",
                     {"/bin/echo", "a", "b"},
                     3,
                     "out",
                     nullptr,
                     STAGE_OUT_TRUNC},
        RedirectCase{
            "/bin/cat < in > out", {"/bin/cat"}, 3, "out", "in", STAGE_IN_FILE | STAGE_OUT_TRUNC},
        RedirectCase{"/bin/cat > out < in", {"/bin/cat"}, 1, "out", nullptr, STAGE_OUT_TRUNC},
        RedirectCase{
            "/bin/cat >> first >> second", {"/bin/cat"}, 5, "second", nullptr, STAGE_OUT_APPEND},
        RedirectCase{
            "/bin/cat < first < second", {"/bin/cat"}, 5, nullptr, "second", STAGE_IN_FILE},
        RedirectCase{
            "/bin/cat >> log < in", {"/bin/cat"}, 5, "log", "in", STAGE_OUT_APPEND | STAGE_IN_FILE},
        RedirectCase{"/bin/cat >> log > out",
                     {"/bin/cat"},
                     3,
                     "out",
                     nullptr,
                     STAGE_OUT_APPEND | STAGE_OUT_TRUNC},
        RedirectCase{
            "/bin/echo >out <in >>x", {"/bin/echo", ">out", "<in", ">>x"}, 4, nullptr, nullptr, 0},
        RedirectCase{"/bin/echo hi \">\" 'quoted out'",
                     {"/bin/echo", "hi"},
                     2,
                     "quoted out",
                     nullptr,
                     STAGE_OUT_TRUNC}));

TEST(CreatePipeline, FileNamesAfterAppendAndInputSitInTheirSlots) {
  Built built;
  build(built, "/bin/cat x < in >> log");
  ASSERT_EQ(built.result, 0);
  const pipeline_stage& stage = *built.head;
  ASSERT_EQ(stage.argc, 6u);
  EXPECT_EQ(stage.argv[2], nullptr);
  EXPECT_EQ(stage.argv[3], stage.in_file);
  EXPECT_EQ(stage.argv[4], nullptr);
  EXPECT_EQ(stage.argv[5], stage.out_file);
  EXPECT_EQ(stage.argv[6], nullptr);
}

TEST(CreatePipeline, CloseStderrFlagOnEveryStageOnlyForModesRrAndWr) {
  struct {
    const char* mode;
    bool close_stderr;
  } cases[] = {{"rr", true},   {"wr", true}, {"r", false},    {"w", false},
               {"rrr", false}, {"", false},  {nullptr, false}};
  for (const auto& c : cases) {
    Built built;
    build(built, "/bin/ls | /bin/cat > out | /usr/bin/wc", c.mode);
    ASSERT_EQ(built.result, 0);
    for (const pipeline_stage* stage = built.head; stage != nullptr; stage = stage->next) {
      EXPECT_EQ((stage->flags & STAGE_CLOSE_STDERR) != 0, c.close_stderr)
          << (c.mode ? c.mode : "(null)") << " stage " << stage->index;
    }
  }
}

TEST(CreatePipeline, ExistingButNotExecutableProgramPasses) {
  char path[] = "/tmp/dzv-stage-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string line = std::string(path) + " arg";
  Built built;
  build(built, line.c_str());
  EXPECT_EQ(built.result, 0);
  unlink(path);
}

struct PathFailureCase {
  const char* line;
  int error;
};

class PathFailures : public ::testing::TestWithParam<PathFailureCase> {};

// The command list stays the caller's (a double free or leak shows under the sanitizers), the
// stages built so far are released, and the host's text for the error is written.
TEST_P(PathFailures, FailWithErrnoAndMessageKeepingTheList) {
  Built built;
  build(built, GetParam().line, "r", /*list_released=*/false);
  EXPECT_EQ(built.result, -1);
  EXPECT_EQ(built.error, GetParam().error);
  EXPECT_EQ(built.message, std::string(strerror(GetParam().error)) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PathFailures,
    ::testing::Values(
        PathFailureCase{"echo hi", EINVAL}, PathFailureCase{"bin/echo hi", EINVAL},
        PathFailureCase{"/no/such/program hi", ENOENT},
        PathFailureCase{"/bin/echo a | /bin/cat | /no/such/program", ENOENT},
        PathFailureCase{"/bin/echo a | cat", EINVAL}, PathFailureCase{"> out", EINVAL},
        // A redirection without a file, and a command without words.
        PathFailureCase{"/bin/cat <", EINVAL}, PathFailureCase{"/bin/echo >", EINVAL},
        PathFailureCase{"/bin/echo x >>", EINVAL}, PathFailureCase{"/bin/cat < > out", EINVAL},
        PathFailureCase{"/bin/cat >> <", EINVAL}, PathFailureCase{"/bin/echo > >", EINVAL},
        PathFailureCase{"/bin/echo a |   | /bin/cat", EINVAL}, PathFailureCase{"   ", EINVAL}));

// Whether the list is released follows the kind of failure, never the error number: a path
// check that fails with ENOMEM or E2BIG (a kernel short of memory, say) still keeps the list,
// which the caller then releases (a double free shows).
TEST(CreatePipeline, PathCheckFailureKeepsTheListWhateverItsErrno) {
  for (int error : {ENOMEM, E2BIG, EACCES}) {
    dzv::test::fail_access failing("/bin/cat", error);
    Built built;
    build(built, "/bin/echo a | /bin/cat", "r", /*list_released=*/false);
    EXPECT_EQ(built.result, -1);
    EXPECT_EQ(built.error, error);
    EXPECT_EQ(built.message, std::string(strerror(error)) + "\n");
  }
}

TEST(CreatePipeline, RelativePathToAnExistingProgramIsRefused) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(access("bin/echo", F_OK), 0);
  Built built;
  build(built, "bin/echo hi");
  EXPECT_EQ(built.result, -1);
  EXPECT_EQ(built.error, EINVAL);
  ASSERT_EQ(chdir(saved), 0);
}

TEST(CreatePipeline, WordSplitFailureReleasesTheList) {
  Built built;
  // The 11-word command fails in make_cmd_args; the list is then already gone, and a leak of
  // it or of the first stage would show under the sanitizers.
  build(built, "/bin/echo ok | /bin/echo 1 2 3 4 5 6 7 8 9 10", "r", /*list_released=*/true);
  EXPECT_EQ(built.result, -1);
  EXPECT_EQ(built.error, E2BIG);
  EXPECT_EQ(built.message, "");
}

TEST(ClearPipeline, NullIsNothingAndAChainGoesWhole) {
  clear_pipeline(nullptr);
  CommandList commands("/bin/cat >> a > b | /bin/cat < in | /usr/bin/wc > out extra words");
  pipeline_stage* head = nullptr;
  pipeline_stage* tail = nullptr;
  ASSERT_EQ(create_pipeline(commands.list, commands.count, &head, &tail, "r"), 0);
  clear_pipeline(head);  // the sanitizer build shows anything left behind
}

// A chain built by hand keeps the builder's file names: clear_pipeline releases only what
// the stage owns (the words in argv's first argc slots, argv, the record).
TEST(ClearPipeline, LeavesAHandBuiltChainsFileNamesAlone) {
  static char out_file[] = "/tmp/the-builders-own";
  static char in_file[] = "/tmp/also-the-builders";
  auto stage = static_cast<pipeline_stage*>(std::calloc(1, sizeof(pipeline_stage)));
  ASSERT_NE(stage, nullptr);
  stage->argv = static_cast<char**>(std::calloc(2, sizeof(char*)));
  ASSERT_NE(stage->argv, nullptr);
  stage->argv[0] = strdup("/bin/cat");
  stage->argc = 1;
  stage->out_file = out_file;
  stage->in_file = in_file;
  stage->flags = STAGE_OUT_TRUNC | STAGE_IN_FILE;
  clear_pipeline(stage);  // freeing either name would abort
  EXPECT_STREQ(out_file, "/tmp/the-builders-own");
}

}  // namespace
