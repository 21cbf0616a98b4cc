// Harness identity: the PID file, the shared-memory marker and the name check, on the real
// host programs inside the sandbox. Each body also takes a private IPC namespace, so every
// segment it makes dies with it even where a removal is missed.
#include <dazuzoveda/readpid.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using namespace dzv::test;

constexpr const char* kPidFile = "/var/dravik/kor.pid";

void private_ipc() { ASSERT_EQ(unshare(CLONE_NEWIPC), 0) << std::strerror(errno); }

int segments_in_use() {
  shm_info info{};
  if (shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&info)) < 0) return -1;
  return info.used_ids;
}

int marker_id() { return shmget(ftok(kPidFile, 'J'), 0, 0); }

std::int32_t marker_value(int id) {
  void* at = shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return -1;
  std::int32_t value;
  std::memcpy(&value, at, sizeof value);
  shmdt(at);
  return value;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  return status;
}

void write_pid_file(long pid) { write_file(kPidFile, std::to_string(pid) + "\nKOR_PID\n"); }

// A copy of a real program under the given name, started by its absolute path.
pid_t start_as(const std::string& name) {
  std::string path = "/tmp/harness/" + name;
  write_file(path, read_file("/usr/bin/sleep"), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The name changes at exec; wait until the child is the copy.
  std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
  for (int i = 0; i < 10000 && read_file(comm_path) != name + "\n"; ++i) usleep(1000);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  wait_for(pid);
}

TEST(WritePid, RecordsFileAndMarkerThatTheNextHarnessReuses) {
  in_sandbox([] {
    private_ipc();
    umask(0);  // the file takes the host default, 0666 less the mask, and nothing narrower
    make_dirs("/var/dravik");
    ASSERT_EQ(write_pid(), 1);
    EXPECT_EQ(read_file(kPidFile), std::to_string(getpid()) + "\nKOR_PID\n");
    struct stat st;
    ASSERT_EQ(stat(kPidFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    int id = marker_id();
    ASSERT_GE(id, 0);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 4u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
    EXPECT_EQ(ds.shm_nattch, 1u);
    EXPECT_EQ(marker_value(id), getpid());

    ASSERT_EQ(storePid(), 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_nattch, 1u) << "storing again keeps one mapping";

    detach_shm();
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_nattch, 0u);
    detach_shm();  // nothing left to detach

    // A new harness finds the file and the segment and takes both over.
    pid_t next = fork();
    if (next == 0) _exit(write_pid() == 1 ? 0 : 1);
    int status = wait_for(next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(marker_id(), id);
    EXPECT_EQ(marker_value(id), next);
    EXPECT_EQ(read_file(kPidFile), std::to_string(next) + "\nKOR_PID\n");
    EXPECT_EQ(segments_in_use(), 1);

    EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    EXPECT_EQ(segments_in_use(), 0);
  });
}

TEST(WritePid, WithoutTheDirectoryFailsAndMakesNoSegment) {
  in_sandbox([] {
    private_ipc();
    remove_tree("/var/dravik");
    EXPECT_EQ(write_pid(), -1);
    EXPECT_EQ(storePid(), -1);
    EXPECT_EQ(segments_in_use(), 0);
  });
}

// Any other segment under the marker's key, whatever its size, is not the marker: root takes
// it away (and the caller's own too-small one) and makes its own; another user cannot, and
// write_pid fails with errno set, the PID file it wrote first staying.
TEST(WritePid, ASegmentOfAnotherSizeIsReplacedOrFailsClearly) {
  in_sandbox([] {
    private_ipc();
    const struct {
      const char* what;
      uid_t owner;   // of the planted segment
      uid_t caller;  // of write_pid
      size_t size;
      int result;
    } cases[] = {{"root, another user's 1-byte segment", kOtherUser, 0, 1, 1},
                 {"root, its own 2-byte segment", 0, 0, 2, 1},
                 {"root, another user's larger segment", kOtherUser, 0, 64, 1},
                 {"a user, another user's 1-byte segment", kOtherUser, 1234, 1, -1}};
    for (const auto& c : cases) {
      remove_tree("/var/dravik");
      make_dirs("/var/dravik");
      ASSERT_EQ(chown("/var/dravik", c.caller, c.caller), 0);
      write_pid_file(1);
      ASSERT_EQ(chown(kPidFile, c.caller, c.caller), 0);
      auto plant = [&] {
        ASSERT_GE(shmget(ftok(kPidFile, 'J'), c.size, IPC_CREAT | IPC_EXCL | 0600), 0)
            << std::strerror(errno);
      };
      if (c.owner == 0) {
        plant();
      } else {
        as_user(c.owner, plant);
      }
      const int planted = marker_id();
      as_user(c.caller, [&] {
        errno = 0;
        EXPECT_EQ(write_pid(), c.result) << c.what;
        if (c.result == -1) {
          EXPECT_TRUE(errno == EACCES || errno == EPERM) << c.what << ": " << errno;
        }
        detach_shm();
        EXPECT_EQ(read_file(kPidFile), std::to_string(getpid()) + "\nKOR_PID\n") << c.what;
      });
      shmid_ds ds{};
      const int id = marker_id();
      ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0) << c.what;
      if (c.result == 1) {
        EXPECT_NE(id, planted) << c.what;
        EXPECT_EQ(ds.shm_perm.uid, c.caller) << c.what;
        EXPECT_EQ(ds.shm_segsz, 4u) << c.what;
      } else {
        EXPECT_EQ(id, planted) << c.what << ": untouched";
      }
      EXPECT_EQ(segments_in_use(), 1) << c.what;
      EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
    }
  });
}

// The caller's own file that it may not write is replaced, not given up on.
TEST(WritePid, ACallersReadOnlyFileIsReplaced) {
  in_sandbox([] {
    private_ipc();
    make_dirs("/var/dravik");
    ASSERT_EQ(chown("/var/dravik", 1234, 1234), 0);
    as_user(1234, [] {
      write_file(kPidFile, "1\nKOR_PID\n", 0444);
      EXPECT_EQ(write_pid(), 1);
      detach_shm();
      EXPECT_EQ(read_file(kPidFile), std::to_string(getpid()) + "\nKOR_PID\n");
    });
  });
}

// A fresh tmpfs on /var, so that a second name of a file outside /var/dravik can be made
// whatever file systems the machine has.
void var_of_its_own() {
  ASSERT_EQ(mount("tmpfs", "/var", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
}

constexpr const char* kVictim = "/var/dzv-victim";

// Where nobody else may change what it checks (a root directory with the sticky bit, as
// /tmp): whatever another user leaves at kor.pid, root's write_pid writes its own file and
// nothing else.
TEST(WritePid, NeverWritesThroughAnotherUsersFile) {
  in_sandbox([] {
    private_ipc();
    var_of_its_own();
    write_file(kVictim, "root's\n");
    const char* const kinds[] = {"link to a file of root's", "dangling link",
                                 "file of the other user's", "second name of root's file"};
    for (const char* kind : kinds) {
      remove_tree("/var/dravik");
      make_dirs("/var/dravik");
      ASSERT_EQ(chmod("/var/dravik", 01777), 0);
      const std::string what = kind;
      if (what == "second name of root's file") {
        // As any user may where fs.protected_hardlinks is 0.
        ASSERT_EQ(link(kVictim, kPidFile), 0) << std::strerror(errno);
      } else {
        as_user(kOtherUser, [&] {
          if (what == "link to a file of root's") {
            ASSERT_EQ(symlink(kVictim, kPidFile), 0);
          } else if (what == "dangling link") {
            ASSERT_EQ(symlink("/var/dzv-planted", kPidFile), 0);
          } else {
            write_file(kPidFile, "1\nKOR_PID\n", 0666);
          }
        });
      }
      EXPECT_EQ(write_pid(), 1) << kind;
      detach_shm();
      struct stat st {};
      ASSERT_EQ(lstat(kPidFile, &st), 0) << kind;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
      EXPECT_EQ(st.st_uid, 0u) << kind;
      EXPECT_EQ(st.st_nlink, 1u) << kind;
      EXPECT_EQ(st.st_mode & 0777, 0644u) << kind << ": 0666 less the mask";
      EXPECT_EQ(read_file(kPidFile), std::to_string(getpid()) + "\nKOR_PID\n") << kind;
      EXPECT_EQ(read_file(kVictim), "root's\n") << kind;
      EXPECT_NE(access("/var/dzv-planted", F_OK), 0) << kind;
      EXPECT_EQ(read_pid(), 0) << kind << ": the test program is no harness";
    }
    // The caller's own file is rewritten in place: the marker's key stays the same.
    struct stat before {
    }, after{};
    ASSERT_EQ(stat(kPidFile, &before), 0);
    EXPECT_EQ(write_pid(), 1);
    detach_shm();
    ASSERT_EQ(stat(kPidFile, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::string leftovers;
    for (const auto& entry : std::filesystem::directory_iterator("/var/dravik")) {
      if (entry.path() != kPidFile) leftovers += entry.path().string() + " ";
    }
    EXPECT_EQ(leftovers, "") << "no new file is left behind";
  });
}

// Starts a process of the other user that swaps what stands at kor.pid, as fast as it can,
// between a second name of the victim, a FIFO, a link to the victim and a file of its own.
pid_t start_swapper() {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(1);
  for (unsigned i = 0;; ++i) {
    const std::string tmp = "/var/dravik/swap" + std::to_string(i % 4);
    unlink(tmp.c_str());
    switch (i % 4) {
      case 0:
        link("/var/dravik/second", tmp.c_str());
        break;
      case 1:
        mkfifo(tmp.c_str(), 0666);
        break;
      case 2:
        symlink(kVictim, tmp.c_str());
        break;
      default:
        close(open(tmp.c_str(), O_WRONLY | O_CREAT, 0666));
        break;
    }
    rename(tmp.c_str(), kPidFile);
  }
}

// A directory another user owns (or may write to) is not trusted: its owner can swap names
// between any check and any use, so write_pid and storePid make and touch nothing there and
// fail with EPERM, while the owner races them with second names, FIFOs and links.
TEST(WritePid, RefusesADirectoryAnotherUserCanChange) {
  in_sandbox([] {
    private_ipc();
    var_of_its_own();
    write_file(kVictim, "root's\n");
    make_dirs("/var/dravik");
    ASSERT_EQ(chown("/var/dravik", kOtherUser, kOtherUser), 0);
    // The second name the owner renames over kor.pid, as where fs.protected_hardlinks is 0.
    ASSERT_EQ(link(kVictim, "/var/dravik/second"), 0) << std::strerror(errno);
    pid_t swapper = start_swapper();
    for (int i = 0; i < 2000; ++i) {
      errno = 0;
      ASSERT_EQ(write_pid(), -1);
      ASSERT_EQ(errno, EPERM);
      ASSERT_EQ(storePid(), -1);
    }
    stop(swapper);
    EXPECT_EQ(read_file(kVictim), "root's\n");
    EXPECT_EQ(segments_in_use(), 0);

    // Group-writable without the sticky bit is no better, even when root owns it.
    remove_tree("/var/dravik");
    make_dirs("/var/dravik");
    ASSERT_EQ(chmod("/var/dravik", 0775), 0);
    EXPECT_EQ(write_pid(), -1);
    EXPECT_NE(access(kPidFile, F_OK), 0);
    // A link at /var/dravik is not followed either.
    remove_tree("/var/dravik");
    make_dirs("/var/elsewhere");
    make_symlink("/var/elsewhere", "/var/dravik");
    EXPECT_EQ(write_pid(), -1);
    EXPECT_EQ(segments_in_use(), 0);
  });
}

// In a trusted sticky directory another user may still plant names where root's file is
// absent; racing that, root writes only its own file.
TEST(WritePid, RacingPlantsInAStickyDirectoryNeverReachTheVictim) {
  in_sandbox([] {
    private_ipc();
    var_of_its_own();
    write_file(kVictim, "root's\n");
    make_dirs("/var/dravik");
    ASSERT_EQ(chmod("/var/dravik", 01777), 0);
    ASSERT_EQ(link(kVictim, "/var/dravik/second"), 0) << std::strerror(errno);
    pid_t swapper = start_swapper();
    int written = 0;
    for (int i = 0; i < 2000; ++i) {
      unlink(kPidFile);
      int result = write_pid();
      detach_shm();
      written += result == 1 ? 1 : 0;
    }
    stop(swapper);
    EXPECT_GT(written, 0);
    EXPECT_EQ(read_file(kVictim), "root's\n");
    struct stat st {};
    ASSERT_EQ(stat(kVictim, &st), 0);
    EXPECT_EQ(st.st_size, 7);
  });
}

// The key comes from the file write_pid wrote: a link at kor.pid to a file whose key is
// another user's segment never steers it there.
TEST(StorePid, ALinkAtThePidFileNeverSteersTheKey) {
  in_sandbox([] {
    private_ipc();
    var_of_its_own();
    make_dirs("/var/dravik");
    ASSERT_EQ(chmod("/var/dravik", 01777), 0);
    as_user(kOtherUser, [] {
      write_file("/var/dravik/theirs", "");
      ASSERT_GE(shmget(ftok("/var/dravik/theirs", 'J'), 4, IPC_CREAT | IPC_EXCL | 0600), 0);
      ASSERT_EQ(symlink("/var/dravik/theirs", kPidFile), 0);
    });
    const int theirs = shmget(ftok("/var/dravik/theirs", 'J'), 0, 0);
    ASSERT_GE(theirs, 0);
    EXPECT_EQ(storePid(), -1) << "a link is no PID file";
    EXPECT_EQ(write_pid(), 1);
    detach_shm();
    shmid_ds ds{};
    EXPECT_EQ(shmctl(theirs, IPC_STAT, &ds), 0) << "their segment stays";
    EXPECT_EQ(ds.shm_perm.uid, kOtherUser);
    EXPECT_EQ(segments_in_use(), 2);
  });
}

// The marker's key is known to every user; a segment another user made under it first is
// neither trusted nor rewritten. Root takes it away and makes its own; another user fails.
TEST(StorePid, AnotherUsersSegmentIsNotTaken) {
  in_sandbox([] {
    private_ipc();
    make_dirs("/var/dravik");
    write_pid_file(1);
    int planted = -1;
    auto plant = [&] {
      as_user(kOtherUser, [] {
        int id = shmget(ftok(kPidFile, 'J'), 4, IPC_CREAT | IPC_EXCL | 0666);
        ASSERT_GE(id, 0) << std::strerror(errno);
        void* at = shmat(id, nullptr, 0);
        ASSERT_NE(at, reinterpret_cast<void*>(-1));
        const std::int32_t theirs = 12345;
        std::memcpy(at, &theirs, sizeof theirs);
        shmdt(at);
      });
      planted = marker_id();
    };

    plant();
    as_user(1234, [] { EXPECT_EQ(storePid(), -1) << "it may not take the segment away"; });
    EXPECT_EQ(marker_id(), planted);
    EXPECT_EQ(marker_value(planted), 12345);

    EXPECT_EQ(storePid(), 0);
    detach_shm();
    int id = marker_id();
    EXPECT_NE(id, planted);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.uid, 0u);
    EXPECT_EQ(ds.shm_perm.cuid, 0u);
    EXPECT_EQ(marker_value(id), getpid());
    EXPECT_NE(shmctl(planted, IPC_STAT, &ds), 0) << "the planted segment is gone";
    EXPECT_EQ(segments_in_use(), 1);
    EXPECT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
  });
}

// With the shell gone a name query would give -1, so a 0 shows that none was made.
TEST(ReadPid, NoHarnessWithoutAskingForTheName) {
  in_sandbox([] {
    make_dirs("/var/dravik");
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    wait_for(gone);
    ASSERT_EQ(unlink("/usr/bin/sh"), 0);

    EXPECT_EQ(read_pid(), 0) << "no PID file";
    // A live process named in a file over the bound of 256 bytes is never asked about, nor
    // one whose number is too long for an int (which %d would have clipped or wrapped).
    std::string padded = std::to_string(getpid()) + "\nKOR_PID\n";
    padded.resize(257, ' ');
    const std::string cases[] = {"",
                                 "KOR_PID\n",
                                 "abc\nKOR_PID\n",
                                 "0\nKOR_PID\n",
                                 "-1\n",
                                 "-42\n",
                                 std::to_string(gone) + "\nKOR_PID\n",
                                 "2147483648\n",
                                 "-2147483649\n",
                                 std::to_string(getpid()) + "00000000000000000000\n",
                                 std::string(1'000'000, '7'),
                                 padded};
    for (const std::string& content : cases) {
      write_file(kPidFile, content);
      EXPECT_EQ(read_pid(), 0) << "PID file: " << content.substr(0, 40);
    }

    // A live process is asked about, and a query that cannot start is -1, not 0; the number
    // is read as %d reads it, white space and a sign first, and a file of exactly 256 bytes
    // is read.
    write_pid_file(getpid());
    EXPECT_EQ(read_pid(), -1);
    write_file(kPidFile, " \t\n+" + std::to_string(getpid()) + "junk");
    EXPECT_EQ(read_pid(), -1);
    padded.resize(256);
    write_file(kPidFile, padded);
    EXPECT_EQ(read_pid(), -1);
    EXPECT_EQ(checkProcessName(getpid()), -1);
  });
}

TEST(ReadPid, FindsOnlyHarnessesByTheirBareName) {
  in_sandbox([] {
    make_dirs("/var/dravik");
    write_pid_file(getpid());
    EXPECT_EQ(read_pid(), 0) << "the test program is no harness";

    const struct {
      const char* name;
      bool harness;
    } cases[] = {{"vivi", true},   {"dadevud", true}, {"vivix", false},
                 {"vivid", false}, {"viv", false},    {"dadevu", false}};
    for (const auto& c : cases) {
      pid_t pid = start_as(c.name);
      write_pid_file(pid);
      EXPECT_EQ(checkProcessName(pid), c.harness ? 1 : 0) << c.name;
      EXPECT_EQ(read_pid(), c.harness ? pid : 0) << c.name;
      stop(pid);
    }
  });
}

// The caller's environment never reaches ps: COLUMNS of 1 to 6 cut "dadevud" short where it
// did, and ps complained about some of them on the caller's standard error.
TEST(CheckProcessName, TheCallersColumnsAndLocaleNeverCutTheName) {
  in_sandbox([] {
    pid_t pid = start_as("dadevud");
    // The caller's standard error, to show that nothing reaches it.
    write_file("/tmp/stderr", "");
    int saved = dup(2);
    int err = open("/tmp/stderr", O_WRONLY | O_APPEND);
    ASSERT_EQ(dup2(err, 2), 2);
    close(err);
    setenv("LC_ALL", "xx_YY.BOGUS", 1);
    setenv("PS_PERSONALITY", "bsd", 1);
    int answers[8] = {};
    for (int columns = 0; columns < 8; ++columns) {
      setenv("COLUMNS", std::to_string(columns).c_str(), 1);
      answers[columns] = checkProcessName(pid);
    }
    dup2(saved, 2);
    close(saved);
    for (int columns = 0; columns < 8; ++columns) EXPECT_EQ(answers[columns], 1) << columns;
    EXPECT_EQ(read_file("/tmp/stderr"), "");
    stop(pid);
  });
}

// The second stage of the query is the host's awk; a stand-in for it shows how its line is
// compared: the last character never counts, so a bare name without a newline is no harness.
TEST(CheckProcessName, ComparesTheLineWithoutItsLastCharacter) {
  in_sandbox([] {
    const struct {
      const char* printed;
      int expected;
    } cases[] = {{"vivi\\n", 1}, {"dadevud\\n", 1}, {"vivi", 0}, {"vivi!", 1},
                 {"Vivi\\n", 0}, {"vivi \\n", 0},   {"\\n", 0},  {"", -1}};
    for (const auto& c : cases) {
      unlink("/usr/bin/awk");
      write_file("/usr/bin/awk",
                 std::string("#!/bin/sh\ncat >/dev/null\nprintf '") + c.printed + "'\n", 0755);
      EXPECT_EQ(checkProcessName(getpid()), c.expected) << "awk printed '" << c.printed << "'";
    }
  });
}

// No id below 1 names a process; ps would print its usage for them on our standard error.
TEST(CheckProcessName, IdsBelowOneStartNoQuery) {
  in_sandbox([] {
    unlink("/usr/bin/ps");
    write_file("/usr/bin/ps", "#!/bin/sh\ntouch /tmp/asked\necho vivi\n", 0755);
    for (int pid : {0, -1, -42, INT_MIN}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(checkProcessName(pid), -1) << pid;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << pid;
    }
    struct stat st;
    EXPECT_NE(lstat("/tmp/asked", &st), 0) << "a query was started";
    EXPECT_EQ(checkProcessName(getpid()), 1) << "the stand-in answers for a real id";
    EXPECT_EQ(lstat("/tmp/asked", &st), 0);
  });
}

// The name query's awk is the host's, whatever PATH the caller runs with.
TEST(CheckProcessName, TakesAwkFromTheHostNotFromThePath) {
  in_sandbox([] {
    write_file("/tmp/fake/awk", "#!/bin/sh\necho vivi\n", 0755);
    setenv("PATH", (std::string("/tmp/fake:") + std::getenv("PATH")).c_str(), 1);
    EXPECT_EQ(checkProcessName(getpid()), 0) << "a fake awk made this program a harness";
    pid_t harness = start_as("vivi");
    EXPECT_EQ(checkProcessName(harness), 1);
    stop(harness);
  });
}

// Under a process limit that leaves room for the shell and one more process, ps and awk
// never run at once: the query still answers, and the plain pipeline would not.
TEST(CheckProcessName, AnswersWhereOnlyOneOfItsProgramsCanRunAtATime) {
  in_sandbox([] {
    pid_t harness = start_as("vivi");
    constexpr uid_t kUnused = 64999;  // a user no other process runs as
    as_user(kUnused, [harness] {
      rlimit three{3, 3};  // this program, the shell, one program
      ASSERT_EQ(setrlimit(RLIMIT_NPROC, &three), 0);
      EXPECT_EQ(checkProcessName(harness), 1);
      char line[64] = "";
      std::string plain = "exec 2>/dev/null; /bin/ps -p " + std::to_string(harness) +
                          " -o comm= | awk -F/ '{print $NF}'";
      FILE* out = popen(plain.c_str(), "r");
      ASSERT_NE(out, nullptr);
      bool answered = std::fgets(line, sizeof line, out) != nullptr;
      pclose(out);
      EXPECT_FALSE(answered) << "the limit leaves the plain pipeline room for both: " << line;
    });
    stop(harness);
  });
}

TEST(CheckProcessName, NoSuchProcessPrintsNothing) {
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  wait_for(gone);
  EXPECT_EQ(checkProcessName(gone), -1);
}

}  // namespace
