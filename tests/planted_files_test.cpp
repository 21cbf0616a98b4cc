// Files that are no regular files where the library reads one: a FIFO, a link to /dev/zero, a
// directory, a socket; and files too large for any reader, such as a sparse one of 2^62 bytes.
// Anyone who may write the configuration directory, the relative configuration directories or
// /var/dravik can leave one there. Every reader takes such a file for an unreadable one and passes
// it over, as though it were missing; none opens a FIFO or a device (opening one may act on it) or
// reads a file without end. Each body runs under an alarm, so a reader that blocks fails the test
// instead of hanging it.
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

const std::string kGeneral = "/w/lib/conf/dravik.conf";                      // location 0
const std::string kManufacturing = "/w/lib/conf/manufacturing/dravik.conf";  // location 1
const std::string kInstalled = "/etc/dravik/conf/dravik.conf";               // location 2
const std::string kOneUp = "/w/a/lib/conf/dravik.conf";  // readConfigParamNVlist's last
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
  // On tmpfs, where a file of 2^62 bytes costs no disk.
  for (const char* dir : {"/w", "/etc/dravik", "/var/dravik"}) {
    make_dirs(dir);
    ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, "mode=0755"), 0)
        << dir << ": " << std::strerror(errno);
  }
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
    {"get_kor_config_option",
     [] { return text_of(get_kor_config_option("disk", "c0t1d0")); },
     {kGeneral, kManufacturing, kInstalled}},
    {"get_kor_config_option_entries_count",
     [] { return std::to_string(get_kor_config_option_entries_count("disk")); },
     {kGeneral, kManufacturing, kInstalled}},
    {"get_kor_config_param",
     [] { return text_of(get_kor_config_param("disk", "All", 0)); },
     {kGeneral, kManufacturing, kInstalled}},
    {"parseConfigFile",
     [] { return nvlist_text(parseConfigFile(kInstalled.c_str(), "disk")); },
     {kInstalled}},
    {"read_conf_file_nvlist",
     [] { return nvlist_text(read_conf_file_nvlist("disk", 0)); },
     {kGeneral}},
    {"readConfigParamNVlist",
     [] { return nvlist_text(readConfigParamNVlist("disk")); },
     {kInstalled}},
    {"readConfigParamNVlist, last place",
     [] { return nvlist_text(readConfigParamNVlist("up")); },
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
    // The exists queries answer as the readers read.
    {"does_conf_file_exist",
     [] {
       return std::to_string(does_conf_file_exist(0)) + std::to_string(does_conf_file_exist(1)) +
              std::to_string(does_conf_file_exist(2));
     },
     {kGeneral, kManufacturing, kInstalled}},
    {"check_dravik_options_exist",
     [] { return std::to_string(check_dravik_options_exist()); },
     {kOptions}},
};

enum class Kind { fifo, link_to_zero, directory, socket, huge, just_too_large };

const struct {
  Kind kind;
  const char* name;
} kKinds[] = {{Kind::fifo, "FIFO"},
              {Kind::link_to_zero, "link to /dev/zero"},
              {Kind::directory, "directory"},
              {Kind::socket, "socket"},
              {Kind::huge, "sparse file of 2^62 bytes"},
              {Kind::just_too_large, "file one byte over the bound"}};

// A file of size bytes that begins with lines every reader takes, the rest a hole.
void sparse_file(const std::string& path, off_t size) {
  write_file(path, "disk\tAll=huge\nTimeout = 99\n" + std::to_string(getpid()) + "\n");
  ASSERT_EQ(truncate(path.c_str(), size), 0) << path << ": " << std::strerror(errno);
}

void make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}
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
    case Kind::socket:
      make_socket(path);
      break;
    case Kind::huge:
      sparse_file(path, off_t{1} << 62);
      break;
    case Kind::just_too_large:
      // The PID file's bound is 256 bytes, the configuration files' 64 MiB.
      sparse_file(path, path == kPidFile ? 257 : (off_t{64} << 20) + 1);
      break;
  }
}

// An inotify descriptor that sees every open of path (an O_PATH look is none).
int watch_opens(const std::string& path) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN), 0) << path;
  return fd;
}

// Whether path was opened since watch_opens; closes the watch.
bool opened(int watch) {
  alignas(inotify_event) char events[4096];
  ssize_t n = read(watch, events, sizeof events);
  close(watch);
  bool any = false;
  // IN_IGNORED comes unasked when the planted thing is removed.
  for (ssize_t at = 0; at < n;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    any = any || (event->mask & IN_OPEN) != 0;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return any;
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
          const int watch = watch_opens(k.kind == Kind::link_to_zero ? "/dev/zero" : file);
          EXPECT_EQ(reader.read(), missing) << reader.name << " with a " << k.name << " at " << file
                                            << " (with the file: " << with_file << ")";
          EXPECT_FALSE(opened(watch)) << reader.name << " opened the " << k.name << " at " << file;
        }
        remove_tree(file);
        write_file(file, kept);
      }
    }
  });
}

// The PID file is also written: a FIFO, a link, a socket or a directory there is never opened,
// written through or waited on. All but the directory are replaced by the harness's own file; a
// directory cannot be.
TEST(PlantedFiles, WritePidReplacesWhatIsNoRegularFile) {
  in_sandbox([] {
    start_alarm();
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
    lay_out();
    const std::string expected = std::to_string(getpid()) + "\nKOR_PID\n";
    for (const auto& k : kKinds) {
      plant(k.kind, kPidFile);
      now_running(std::string("write_pid with a ") + k.name + " at " + kPidFile);
      // A large file of root's own is root's PID file, rewritten in place.
      const bool regular = k.kind == Kind::huge || k.kind == Kind::just_too_large;
      const int watch = watch_opens(k.kind == Kind::link_to_zero ? "/dev/zero" : kPidFile);
      int result = write_pid();
      detach_shm();
      EXPECT_EQ(opened(watch), regular) << k.name;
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
