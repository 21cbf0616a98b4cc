// exec_pipeline and kill_pipeline: stages started directly, joined, relayed, waited for.
#include <dazuzoveda/kor_popen.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "pipe_helpers.h"
#include "support/fd_check.h"
#include "support/sandbox.h"

namespace {

using dzv::test::file_text;
using dzv::test::scratch_dir;
using dzv::test::stage;

// Every test must leave this process's descriptors as it found them and no child behind.
class ExecPipeline : public testing::Test {
 protected:
  void SetUp() override { fds_before_ = dzv::test::open_fds(); }
  void TearDown() override {
    EXPECT_EQ(dzv::test::open_fds(), fds_before_);
    EXPECT_TRUE(dzv::test::no_children());
  }

 private:
  std::set<int> fds_before_;
};
using KillPipeline = ExecPipeline;

struct outcome {
  int result = -1;  // exec_pipeline's result, or -1 when the child did not get that far
  std::string out;
  std::string err;
};

// The chain for line, as kor_popen builds it (in the calling process).
pipeline_stage* chain_of(const std::string& line, const std::string& mode, pipeline_stage** tail) {
  char** list = nullptr;
  uint32_t count = 0;
  if (make_cmd_list(line.c_str(), &list, &count, "|") != 0) return nullptr;
  pipeline_stage* head = nullptr;
  int rc = create_pipeline(list, count, &head, tail, mode.c_str());
  free_args(list, count);
  return rc == 0 ? head : nullptr;
}

// Runs line with exec_pipeline in a child of its own (exec_pipeline waits for any child),
// with standard output and error on files read back here. prepare runs in the child first;
// out_flags are the flags of the output file (O_APPEND shows the copy splice cannot do).
outcome run_line(const std::string& line, const std::string& mode = "r",
                 const std::function<void()>& prepare = {}, int out_flags = 0) {
  scratch_dir dir;
  std::string out_path = dir / "out";
  std::string err_path = dir / "err";
  pid_t child = fork();
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | out_flags, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    if (prepare) prepare();
    pipeline_stage* tail = nullptr;
    pipeline_stage* head = chain_of(line, mode, &tail);
    if (head == nullptr) _exit(200);
    _exit(exec_pipeline(head, tail));
  }
  int status = 0;
  waitpid(child, &status, 0);
  outcome result;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 200) result.result = WEXITSTATUS(status);
  result.out = file_text(out_path);
  result.err = file_text(err_path);
  return result;
}

TEST_F(ExecPipeline, EmptyChainStartsNothing) {
  EXPECT_EQ(exec_pipeline(nullptr, nullptr), 0);
  EXPECT_TRUE(dzv::test::no_children());
}

TEST_F(ExecPipeline, OneStageWritesStraightToStandardOutput) {
  outcome run = run_line("/bin/echo one stage");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "one stage\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(ExecPipeline, ExitCodesDoNotCount) {
  EXPECT_EQ(run_line("/bin/false").result, 0);
  EXPECT_EQ(run_line("/bin/false | /bin/cat | /bin/false").result, 0);
}

TEST_F(ExecPipeline, RelayDeliversMoreThanAPipeHolds) {
  // To a plain file (splice) and to a file in append mode (which splice refuses: the copy).
  for (int flags : {0, O_APPEND}) {
    outcome run =
        run_line("/usr/bin/head -c 3000000 /dev/zero | /bin/cat | /bin/cat", "r", {}, flags);
    EXPECT_EQ(run.result, 0) << run.err;
    EXPECT_EQ(run.out, std::string(3000000, '\0')) << "flags " << flags;
  }
}

TEST_F(ExecPipeline, RedirectionsOfTheTail) {
  scratch_dir dir;
  std::string file = dir / "file";
  umask(022);
  outcome run = run_line("/bin/echo first | /bin/cat > " + file);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "") << "nothing is relayed when the tail writes to a file";
  EXPECT_EQ(file_text(file), "first\n");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);

  EXPECT_EQ(run_line("/bin/echo second | /bin/cat >> " + file).result, 0);
  EXPECT_EQ(file_text(file), "first\nsecond\n");
  EXPECT_EQ(run_line("/bin/echo third > " + file).result, 0);
  EXPECT_EQ(file_text(file), "third\n") << "'>' truncates";
}

TEST_F(ExecPipeline, OutputRedirectionOfAnInnerStageIsIgnored) {
  scratch_dir dir;
  std::string file = dir / "never";
  outcome run = run_line("/bin/echo inner > " + file + " | /bin/cat");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "inner\n");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ExecPipeline, InputRedirectionReplacesThePipe) {
  scratch_dir dir;
  std::string file = dir / "in";
  dzv::test::write_file(file, "from the file\n");
  outcome run = run_line("/bin/echo from the pipe | /bin/cat < " + file + " | /bin/cat");
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "from the file\n");
}

// Quiet stages write to /dev/null, so that the first file a stage opens never becomes its
// standard error; only without /dev/null do they start with it closed.
TEST_F(ExecPipeline, CloseStderrFlagStartsStagesWithoutStandardError) {
  outcome quiet = run_line(stage("stderr") + " | /bin/cat", "rr");
  EXPECT_EQ(quiet.result, 0);
  EXPECT_EQ(quiet.out, "stderr open\n");
  EXPECT_EQ(quiet.err, "");
  dzv::test::in_sandbox([] {
    ASSERT_EQ(unlink("/dev/null"), 0);
    outcome closed = run_line(stage("stderr") + " | /bin/cat", "rr");
    EXPECT_EQ(closed.result, 0);
    EXPECT_EQ(closed.out, "stderr: EBADF\n");
  });
  outcome loud = run_line(stage("stderr"), "r");
  EXPECT_EQ(loud.out, "stderr open\n");
  EXPECT_EQ(loud.err, "stage stderr\n");
}

TEST_F(ExecPipeline, StageThatCannotStartIsReportedByIndex) {
  scratch_dir dir;
  std::string script = dir / "not-executable";
  dzv::test::write_file(script, "#!/bin/sh\necho never\n", 0644);
  outcome run = run_line("/bin/echo little | " + script);
  EXPECT_EQ(run.result, 2);
  EXPECT_EQ(run.err, "posix_spawn error with " + script + ": Permission denied\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(ExecPipeline, StagesBeforeAFailedStageEndInsteadOfBlocking) {
  // yes fills its pipe at once; it must see a broken pipe when the stage after it fails.
  scratch_dir dir;
  std::string script = dir / "not-executable";
  dzv::test::write_file(script, "", 0644);
  outcome run = run_line("/usr/bin/yes | " + script + " | /bin/cat");
  EXPECT_EQ(run.result, 2) << "the stop is reported, not yes's broken pipe";
}

TEST_F(ExecPipeline, StageKilledBySignalIsReportedByIndex) {
  outcome run = run_line("/bin/true | /bin/sh -c 'kill -KILL $$' | /bin/cat");
  EXPECT_EQ(run.result, 2);
}

TEST_F(ExecPipeline, ProducerSeesBrokenPipe) {
  {
    dzv::test::sigpipe_ignored quiet;  // yes then ends by its own exit
    outcome run = run_line("/usr/bin/yes | /usr/bin/head -n 1");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.out, "y\n");
  }
  outcome run = run_line("/usr/bin/yes | /usr/bin/head -n 1");  // yes ends by SIGPIPE
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "y\n");
}

TEST_F(ExecPipeline, RelayWriteFailureIsReportedAndEndsTheRun) {
  // Standard output is a pipe nobody reads any more: the relay's write fails, and the tail,
  // still writing, must be let go rather than waited for forever.
  outcome run = run_line("/usr/bin/yes | /bin/cat", "r", [] {
    signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) _exit(201);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[0]);
    close(ends[1]);
  });
  EXPECT_EQ(run.result, 0) << run.err;
  EXPECT_NE(run.err.find("Broken pipe\n"), std::string::npos) << run.err;
}

TEST_F(ExecPipeline, InterruptedWaitsGoOn) {
  // A handler without SA_RESTART makes every signal interrupt the relay or the wait.
  pid_t child = fork();
  if (child == 0) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigaction(SIGUSR1, &action, nullptr);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    pipeline_stage* tail = nullptr;
    pipeline_stage* head = chain_of("/bin/sleep 0.5 | /bin/cat", "r", &tail);
    _exit(exec_pipeline(head, tail));
  }
  for (int i = 0; i < 40; ++i) {
    usleep(10 * 1000);
    kill(child, SIGUSR1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ExecPipeline, ClosesEveryDescriptorItMade) {
  outcome run = run_line("/bin/echo x | /bin/cat | /bin/cat", "r", [] {
    std::set<int> before = dzv::test::open_fds();
    pipeline_stage* tail = nullptr;
    pipeline_stage* head = chain_of("/bin/echo y | /bin/cat | /bin/cat", "r", &tail);
    int result = exec_pipeline(head, tail);
    _exit(result == 0 && dzv::test::open_fds() == before && dzv::test::no_children() ? 0 : 202);
  });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "y\n");
}

TEST_F(KillPipeline, KillsOnlyStartedUnreapedStages) {
  pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  pipeline_stage stages[3] = {};
  stages[0].pid = sleeper;  // started, not reaped: killed
  stages[0].status = -1;
  stages[0].next = &stages[1];
  stages[1].pid = getpid();  // reaped already: left alone (it is us)
  stages[1].status = 0;
  stages[1].next = &stages[2];
  stages[2].pid = -1;  // never started
  stages[2].status = -1;
  kill_pipeline(stages);
  kill_pipeline(nullptr);
  int status = 0;
  ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
