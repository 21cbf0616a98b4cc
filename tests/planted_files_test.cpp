// Files that are no regular files where the library reads one: a FIFO, a link to /dev/zero, a
// directory. Anyone who may write the configuration directory, the relative configuration
// directories or /var/dravik can leave one there. Every reader takes such a file for an
// unreadable one and passes it over, as though it were missing; none blocks on a FIFO or
// reads a device without end. Each body runs under an alarm, so a reader that blocks fails
// the test instead of hanging it.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dazuzoveda/config.h>
#include <dazuzoveda/misc_util.h>
#include <dazuzoveda/nvlist.h>
#include <dazuzoveda/readpid.h>

#include "support/nvlist_text.h"
#include "support/sandbox.h"

namespace {

using namespace dzv::test;

constexpr unsigned kSecondsAllowed = 20;

// What runs, for the alarm to name when it ends the body.
char running[256] = "setting up";

void name_the_blocked_call(int) {
  const char head[] = "blocked (ended by the alarm): ";
  ssize_t ignored = write(2, head, sizeof head - 1);
  ignored = write(2, running, std::strlen(running));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(3);
}

void start_alarm() {
  signal(SIGALRM, name_the_blocked_call);
  alarm(kSecondsAllowed);
}

void now_running(const std::string& what) {
  std::snprintf(running, sizeof running, "%s", what.c_str());
}

const std::string kGeneral = "/w/lib/conf/dravik.conf";               // location 0
const std::string kManufacturing = "/w/lib/conf/manufacturing/dravik.conf";  // location 1
const std::string kInstalled = "/etc/dravik/conf/dravik.conf";        // location 2
const std::string kOneUp = "/w/a/lib/conf/dravik.conf";               // readConfigParamNVlist's last
const std::string kOptions = "/etc/dravik/conf/dravik_options.conf";
const std::string kPidFile = "/var/dravik/kor.pid";

std::string text_of(char* text) {
  if (text == nullptr) return "null";
  std::string copy = text;
  std::free(text);
  return copy;
}

std::string list_of() {
  int result = create_kor_config_list();
  std::string all = std::to_string(result) + ":";
  for (kor_config_parameter* p = startConfigPtr; p != nullptr; p = p->next) {
    for (kor_config_nameval* o = p->options; o != nullptr; o = o->next) {
      all += std::string(p->name) + "." + (o->name ? o->name : "") + "=" +
             (o->value ? o->value : "") + ";";
    }
  }
  delete_kor_config_list();
  return all;
}

// Every file a reader consults, each with a regular file in it, so that the planted one is
// the only one that is not.
void lay_out() {
  write_file(kGeneral, "disk\tAll=general\n");
  write_file(kManufacturing, "disk\tc0=manufacturing\n");
  write_file(kInstalled, "disk\tAll=installed\ndisk\tc0=installed\n");
  write_file(kOneUp, "up\tAll=up\n");  // only here
  write_file(kOptions, "Timeout = 30\n");
  write_file(kPidFile, std::to_string(getpid()) + "\nKOR_PID\n");
  make_dirs("/w/a/b");
  ASSERT_EQ(chdir("/w/a/b"), 0);
  setenv("KOR_CONF_DIR", "/etc/dravik/conf", 1);
}

struct Reader {
  const char* name;
  std::function<std::string()> read;
  std::vector<std::string> files;  // the files it reads
};

const Reader kReaders[] = {
    {"create_kor_config_list", list_of, {kGeneral, kManufacturing, kInstalled}},
    {"get_kor_config_option", [] { return text_of(get_kor_config_option("disk", "c0t1d0")); },
     {kGeneral, kManufacturing, kInstalled}},
    {"get_kor_config_option_entries_count",
     [] { return std::to_string(get_kor_config_option_entries_count("disk")); },
     {kGeneral, kManufacturing, kInstalled}},
    {"get_kor_config_param", [] { return text_of(get_kor_config_param("disk", "All", 0)); },
     {kGeneral, kManufacturing, kInstalled}},
    {"parseConfigFile", [] { return nvlist_text(parseConfigFile(kInstalled.c_str(), "disk")); },
     {kInstalled}},
    {"read_conf_file_nvlist", [] { return nvlist_text(read_conf_file_nvlist("disk", 0)); },
     {kGeneral}},
    {"readConfigParamNVlist", [] { return nvlist_text(readConfigParamNVlist("disk")); },
     {kInstalled}},
    {"readConfigParamNVlist, last place", [] { return nvlist_text(readConfigParamNVlist("up")); },
     {kOneUp}},
    {"get_dravik_option",
     [] {
       char* value = nullptr;
       int found = get_dravik_option("timeout", &value);
       return std::to_string(found) + ":" + text_of(value);
     },
     {kOptions}},
    // The test program is no harness: 0 either way, but only after the name query.
    {"read_pid", [] { return std::to_string(read_pid()); }, {kPidFile}},
};

enum class Kind { fifo, link_to_zero, directory };

const struct {
  Kind kind;
  const char* name;
} kKinds[] = {{Kind::fifo, "FIFO"}, {Kind::link_to_zero, "link to /dev/zero"},
              {Kind::directory, "directory"}};

void plant(Kind kind, const std::string& path) {
  remove_tree(path);
  switch (kind) {
    case Kind::fifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
      break;
    case Kind::link_to_zero:
      make_symlink("/dev/zero", path);
      break;
    case Kind::directory:
      make_dirs(path);
      break;
  }
}

TEST(PlantedFiles, EveryReaderPassesOverWhatIsNoRegularFile) {
  in_sandbox([] {
    start_alarm();
    lay_out();
    for (const Reader& reader : kReaders) {
      for (const std::string& file : reader.files) {
        const std::string kept = read_file(file);
        const std::string with_file = reader.read();
        ASSERT_EQ(unlink(file.c_str()), 0);
        const std::string missing = reader.read();
        for (const auto& k : kKinds) {
          plant(k.kind, file);
          now_running(std::string(reader.name) + " with a " + k.name + " at " + file);
          EXPECT_EQ(reader.read(), missing)
              << reader.name << " with a " << k.name << " at " << file << " (with the file: "
              << with_file << ")";
        }
        remove_tree(file);
        write_file(file, kept);
      }
    }
  });
}

// The PID file is also written: a FIFO, a link or a directory there is never written through
// or waited on. The first two are replaced by the harness's own file; a directory cannot be.
TEST(PlantedFiles, WritePidReplacesWhatIsNoRegularFile) {
  in_sandbox([] {
    start_alarm();
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
    lay_out();
    const std::string expected = std::to_string(getpid()) + "\nKOR_PID\n";
    for (const auto& k : kKinds) {
      plant(k.kind, kPidFile);
      now_running(std::string("write_pid with a ") + k.name + " at " + kPidFile);
      int result = write_pid();
      detach_shm();
      struct stat st {};
      ASSERT_EQ(lstat(kPidFile.c_str(), &st), 0);
      if (k.kind == Kind::directory) {
        EXPECT_EQ(result, -1) << k.name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << k.name;
        continue;
      }
      EXPECT_EQ(result, 1) << k.name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << k.name;
      EXPECT_EQ(read_file(kPidFile), expected) << k.name;
    }
    struct stat zero {};
    ASSERT_EQ(stat("/dev/zero", &zero), 0);
    EXPECT_TRUE(S_ISCHR(zero.st_mode)) << "the link was replaced, not what it named";
  });
}

}  // namespace
