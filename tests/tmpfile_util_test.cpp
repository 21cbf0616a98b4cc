// Temporary files: the suite's directory, names, exclusive creation and removal, inside the
// sandbox so that "/tmp/dravik" is a private one.
#include <dazuzoveda/tmpfile_util.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using namespace dzv::test;

constexpr const char* kDir = "/tmp/dravik";

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

struct stat status_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool starts_with(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// Takes a name from create_tempname and checks its shape: in dir, the whole prefix, not there.
void expect_fresh_name(char* name, const std::string& head) {
  ASSERT_NE(name, nullptr) << head;
  std::string path = name;
  std::free(name);
  EXPECT_TRUE(starts_with(path, head)) << path << " does not begin with " << head;
  EXPECT_GT(path.size(), head.size()) << path;
  EXPECT_EQ(path.find('/', head.size()), std::string::npos) << path;
  EXPECT_FALSE(exists(path)) << path;
}

TEST(TempName, CreatesTheDefaultDirectory0755) {
  in_sandbox([] {
    umask(0);  // so that 0755 comes from the call, not from the mask
    ASSERT_FALSE(exists(kDir));
    expect_fresh_name(create_tempname(nullptr, "pfx"), "/tmp/dravik/pfx");
    struct stat st = status_of(kDir);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  });
}

TEST(TempName, ReplacesAFileOrALinkAtTheDefaultDirectory) {
  in_sandbox([] {
    const char* kinds[] = {"file", "link to a directory", "dangling link"};
    for (const char* kind : kinds) {
      remove_tree(kDir);
      make_dirs("/tmp/elsewhere");
      write_file("/tmp/elsewhere/keep", "kept");
      if (std::strcmp(kind, "file") == 0) write_file(kDir, "not a directory");
      if (std::strcmp(kind, "link to a directory") == 0) make_symlink("/tmp/elsewhere", kDir);
      if (std::strcmp(kind, "dangling link") == 0) make_symlink("/tmp/nowhere", kDir);
      expect_fresh_name(create_tempname(nullptr, "x"), "/tmp/dravik/x");
      EXPECT_TRUE(S_ISDIR(status_of(kDir).st_mode)) << kind;
      EXPECT_EQ(read_file("/tmp/elsewhere/keep"), "kept") << kind;
    }
  });
}

// The default directory sits in a directory every user may write to; it is taken only when it
// is the caller's or root's and nobody else may write to it.
TEST(TempName, RefusesADefaultDirectoryOthersControl) {
  in_sandbox([] {
    const struct {
      uid_t owner;
      mode_t mode;
      uid_t caller;
      bool usable;
    } cases[] = {
        {0, 0755, 0, true},       {0, 0700, 0, true},        {1234, 0755, 0, false},
        {0, 0775, 0, false},      {0, 0757, 0, false},       {0, 01777, 0, false},
        {1234, 0700, 1234, true}, {1234, 0775, 1234, false}, {4321, 0755, 1234, false},
    };
    for (const auto& c : cases) {
      remove_tree(kDir);
      ASSERT_EQ(mkdir(kDir, 0700), 0);
      ASSERT_EQ(chown(kDir, c.owner, c.owner), 0);
      ASSERT_EQ(chmod(kDir, c.mode), 0);
      ASSERT_EQ(seteuid(c.caller), 0);
      errno = 0;
      char* name = create_tempname(nullptr, "x");
      int err = errno;
      ASSERT_EQ(seteuid(0), 0);
      if (c.usable) {
        expect_fresh_name(name, "/tmp/dravik/x");
      } else {
        EXPECT_EQ(name, nullptr) << "owner " << c.owner << " mode " << std::oct << c.mode;
        EXPECT_EQ(err, EPERM) << "owner " << c.owner << " mode " << std::oct << c.mode;
        std::free(name);
      }
      struct stat st = status_of(kDir);
      EXPECT_EQ(st.st_uid, c.owner) << "left as it was";
      EXPECT_EQ(st.st_mode & 07777, c.mode) << "left as it was";
    }
  });
}

TEST(TempName, CallersDirectoryMustBeARealDirectory) {
  in_sandbox([] {
    make_dirs("/tmp/real");
    write_file("/tmp/plain", "plain");
    make_symlink("/tmp/real", "/tmp/link");
    const struct {
      const char* dir;
      int err;
    } refused[] = {{"/tmp/missing", ENOENT}, {"/tmp/plain", ENOTDIR}, {"/tmp/link", ENOTDIR}};
    for (const auto& r : refused) {
      errno = 0;
      EXPECT_EQ(create_tempname(r.dir, "x"), nullptr) << r.dir;
      EXPECT_EQ(errno, r.err) << r.dir;
    }
    EXPECT_FALSE(exists("/tmp/missing")) << "a caller's directory is never created";
    EXPECT_EQ(read_file("/tmp/plain"), "plain");
    EXPECT_TRUE(S_ISLNK(status_of("/tmp/link").st_mode));
    EXPECT_FALSE(exists(kDir)) << "only the default directory is made";

    expect_fresh_name(create_tempname("/tmp/real", "x"), "/tmp/real/x");
    // Ownership is vetted only for the default directory; a caller answers for its own.
    expect_fresh_name(create_tempname("/tmp", "x"), "/tmp/x");
  });
}

// Unlike the C library's tempnam: the directory given wins over TMPDIR, and the prefix is
// kept whole.
TEST(TempName, NamesBeginWithTheWholePrefixInTheGivenDirectory) {
  in_sandbox([] {
    make_dirs("/tmp/mine");
    make_dirs("/tmp/other");
    setenv("TMPDIR", "/tmp/other", 1);
    expect_fresh_name(create_tempname("/tmp/mine", "a-long-prefix-"), "/tmp/mine/a-long-prefix-");
    expect_fresh_name(create_tempname("/tmp/mine/", "p"), "/tmp/mine/p");
    expect_fresh_name(create_tempname("/tmp/mine", nullptr), "/tmp/mine/");
    expect_fresh_name(create_tempname(nullptr, "default-"), "/tmp/dravik/default-");
    unsetenv("TMPDIR");

    std::set<std::string> names;
    for (int i = 0; i < 2000; ++i) {
      char* name = create_tempname("/tmp/mine", "n");
      ASSERT_NE(name, nullptr);
      names.insert(name);
      std::free(name);
    }
    EXPECT_EQ(names.size(), 2000u);
  });
}

// Every name create_tempname gives is one its siblings take: it stays in its directory and
// fits their 99 characters. A refusal leaves the directory as it was (here: not made).
TEST(TempName, RefusesPrefixesThatLeaveTheDirectoryOrDoNotFit) {
  in_sandbox([] {
    make_dirs("/tmp/mine");
    const std::string fits(99 - std::strlen("/tmp/dravik/") - 8, 'p');  // 8 letters follow
    const struct {
      const char* dir;
      std::string prefix;
      int error;
    } refused[] = {
        {nullptr, "../../etc/", EINVAL},
        {nullptr, "a/b", EINVAL},
        {"/tmp/mine", "/", EINVAL},
        {nullptr, std::string(90, 'x'), ENAMETOOLONG},
        {nullptr, fits + "p", ENAMETOOLONG},
        {"/tmp/mine", std::string(99 - std::strlen("/tmp/mine/") - 7, 'q'), ENAMETOOLONG},
    };
    for (const auto& c : refused) {
      errno = 0;
      EXPECT_EQ(create_tempname(c.dir, c.prefix.c_str()), nullptr) << c.prefix;
      EXPECT_EQ(errno, c.error) << c.prefix;
    }
    EXPECT_FALSE(exists(kDir)) << "a refused name must not make the directory";

    char* name = create_tempname(nullptr, fits.c_str());
    ASSERT_NE(name, nullptr);
    const std::string path = name;
    EXPECT_EQ(path.size(), 99u);
    int fd = create_tempfile(name);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    delete_tempfile(name);
    EXPECT_FALSE(exists(path));
  });
}

TEST(TempFile, CreatesExclusivelyReadOnlyAnd0600) {
  in_sandbox([] {
    umask(022);
    make_dirs(kDir);
    make_dirs("/tmp/other");
    EXPECT_EQ(create_tempfile(nullptr), -1);
    const struct {
      const char* name;
      const char* path;
    } cases[] = {
        {"scratch", "/tmp/dravik/scratch"}, {"/tmp/other/f", "/tmp/other/f"}, {"./rel", "./rel"}};
    ASSERT_EQ(chdir("/tmp/other"), 0);
    for (const auto& c : cases) {
      int fd = create_tempfile(c.name);
      ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY) << c.name;
      close(fd);
      struct stat st = status_of(c.path);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.path;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.path;
      errno = 0;
      EXPECT_EQ(create_tempfile(c.name), -1) << c.name << " exists already";
      EXPECT_EQ(errno, EEXIST) << c.name;

      delete_tempfile(strdup(c.name));
      EXPECT_FALSE(exists(c.path)) << c.path;
      delete_tempfile(strdup(c.name));  // gone already: the name is still released
    }
    delete_tempfile(nullptr);
  });
}

// A bare name stands for a file in the suite's directory only when that directory passes the
// check create_tempname makes: another user's link or directory at "/tmp/dravik" is never
// followed, neither to create a file nor to remove one.
TEST(TempFile, BareNamesNeverFollowAnotherUsersLinkOrDirectory) {
  in_sandbox([] {
    write_file("/etc/dzv-victim", "root's");
    const struct {
      const char* planted;
      const char* beyond;  // where a followed name would act
      int err;
    } cases[] = {
        {"link to /etc", "/etc", ENOTDIR},
        {"open directory", kDir, EPERM},
        {"closed directory", kDir, EPERM},
    };
    for (const auto& c : cases) {
      remove_tree(kDir);
      as_user(kOtherUser, [&] {
        if (std::strcmp(c.planted, "link to /etc") == 0) {
          ASSERT_EQ(symlink("/etc", kDir), 0);
        } else {
          ASSERT_EQ(mkdir(kDir, 0755), 0);
          ASSERT_EQ(chmod(kDir, std::strcmp(c.planted, "open directory") == 0 ? 0777 : 0755), 0);
          write_file(std::string(kDir) + "/dzv-victim", "theirs");
        }
      });
      const std::string planted = std::string(c.beyond) + "/dzv-planted";
      const std::string victim = std::string(c.beyond) + "/dzv-victim";
      const std::string kept = read_file(victim);
      errno = 0;
      EXPECT_EQ(create_tempfile("dzv-planted"), -1) << c.planted;
      EXPECT_EQ(errno, c.err) << c.planted;
      EXPECT_FALSE(exists(planted)) << c.planted;
      delete_tempfile(strdup("dzv-victim"));
      EXPECT_EQ(read_file(victim), kept) << c.planted;
      EXPECT_EQ(status_of(kDir).st_uid, kOtherUser) << c.planted << ": left as it was";
    }
    // A path names its file whatever lies at the suite's directory.
    make_dirs("/tmp/mine", 0700);
    int fd = create_tempfile("/tmp/mine/file");
    EXPECT_GE(fd, 0);
    close(fd);
    delete_tempfile(strdup("/tmp/mine/file"));
    EXPECT_FALSE(exists("/tmp/mine/file"));
  });
}

TEST(TempFile, ANameMadeByCreateTempnameRoundTrips) {
  in_sandbox([] {
    char* name = create_tempname(nullptr, "rt");
    ASSERT_NE(name, nullptr);
    int fd = create_tempfile(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string path = name;
    EXPECT_TRUE(exists(path));
    delete_tempfile(name);
    EXPECT_FALSE(exists(path));
  });
}

// A path of 100 characters or more is refused whole: cut to 99 it would name another file.
TEST(TempFile, LongPathsFailInsteadOfActingOnACutPath) {
  in_sandbox([] {
    make_dirs(kDir);
    make_dirs("/tmp/long");
    const std::string head = "/tmp/long/";
    const std::string fits = head + std::string(99 - head.size(), 'a');
    const std::string longer = fits + "b";
    const std::string bare_fits(99 - std::strlen("/tmp/dravik/"), 'c');
    const std::string bare_longer = bare_fits + "d";
    ASSERT_EQ(fits.size(), 99u);

    int fd = create_tempfile(fits.c_str());
    ASSERT_GE(fd, 0) << "99 characters fit";
    close(fd);
    fd = create_tempfile(bare_fits.c_str());
    ASSERT_GE(fd, 0) << "99 characters fit, directory included";
    close(fd);

    for (const std::string& name : {longer, bare_longer}) {
      errno = 0;
      EXPECT_EQ(create_tempfile(name.c_str()), -1) << name.size();
      EXPECT_EQ(errno, ENAMETOOLONG);
    }
    EXPECT_FALSE(exists(longer));
    EXPECT_FALSE(exists(std::string(kDir) + "/" + bare_longer));

    // The long file exists (made directly); deleting it by its long name removes neither it
    // nor the file its first 99 characters name.
    write_file(longer, "long");
    delete_tempfile(strdup(longer.c_str()));
    delete_tempfile(strdup(bare_longer.c_str()));
    EXPECT_TRUE(exists(longer));
    EXPECT_TRUE(exists(fits));
    EXPECT_TRUE(exists(std::string(kDir) + "/" + bare_fits));

    delete_tempfile(strdup(fits.c_str()));
    EXPECT_FALSE(exists(fits));
  });
}

}  // namespace
