// The suite options file, dravik_options.conf in the configuration directory.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "config_fixture.h"
#include "dazuzoveda/misc_util.h"

namespace {

using dzv::test::ConfTree;
using dzv::test::FailAllocations;

// Takes ownership of the text and frees it, so a caller must not use the pointer again. Null turns
// into "-", which lets a failed call be compared like any string.
std::string taken(char* text) {
  std::string out = text ? text : "-";
  std::free(text);
  return out;
}

// Starts from a null place so that a lookup returning 0 can be caught writing to it. A miss reads
// as "-".
std::string option(const char* name) {
  char* value = nullptr;
  int found = get_dravik_option(name, &value);
  std::string out = found ? taken(value) : "-";
  EXPECT_TRUE(found || value == nullptr) << "the place is left alone on 0";
  return out;
}

struct OptionCase {
  const char* file;
  const char* key;
  const char* value;
};

// A separator ends the value as well as the key: "time=12:30" gives "12", cut at the colon. A key
// without a value is passed over, so in "key\nkey=x\nkey=y\n" the second line answers, ahead of
// the third.
const OptionCase kOptionCases[] = {
    {"Timeout = 30 # seconds\n", "timeout", "30"},
    {"time=12:30\n", "time", "12"},
    {"path=/a b\n", "path", "/a"},
    {"key: value\n", "KEY", "value"},
    {"key\tvalue\n", "key", "value"},
    {"key,value,more\n", "key", "value"},
    {"key\nkey=x\nkey=y\n", "key", "x"},
    {"   # key=x\nkey=y\n", "key", "y"},
    {"#key=x\n\nkey=y\n", "key", "y"},
    {"keys=x\n", "key", "-"},
    {"key=x\n", "", "-"},
    {"key#=x\n", "key", "-"},
    {"other=1\n", "key", "-"},
    {"key=x", "key", "x"},
};

TEST(SuiteOptions, LookupByKey) {
  ConfTree tree;
  std::string file = tree.dir(2) + "/dravik_options.conf";
  for (const OptionCase& c : kOptionCases) {
    dzv::test::write_file(file, c.file);
    EXPECT_EQ(option(c.key), c.value) << c.file;
  }
  EXPECT_EQ(get_dravik_option(nullptr, nullptr), 0);
}

TEST(SuiteOptions, ALineLongerThanAPieceGoesOn) {
  ConfTree tree;
  std::string file = tree.dir(2) + "/dravik_options.conf";
  // "long=" and 1018 letters make 1023 characters, which fill the first piece, so the next begins
  // exactly at "key=x". With one letter fewer the first piece also takes the "k", and "ey=x"
  // remains.
  dzv::test::write_file(file, "long=" + std::string(1018, 'v') + "key=x\n");
  EXPECT_EQ(option("key"), "x");
  dzv::test::write_file(file, "long=" + std::string(1017, 'v') + "key=x\n");
  EXPECT_EQ(option("key"), "-");
  EXPECT_EQ(option("ey"), "x") << "the second piece is a line of its own";
}

TEST(SuiteOptions, MemoryForTheCopy) {
  ConfTree tree;
  dzv::test::write_file(tree.dir(2) + "/dravik_options.conf", "key=x\n");
  char sentinel[] = "unchanged";
  char* value = sentinel;
  EXPECT_EQ(get_dravik_option("other", &value), 0);
  EXPECT_EQ(value, sentinel);
  {
    // The path succeeds and the copy fails: unlike a missing key, this 0 comes with the place set
    // to null.
    FailAllocations fail(2);  // the path, then the copy
    EXPECT_EQ(get_dravik_option("key", &value), 0);
    EXPECT_EQ(value, nullptr);
  }
  FailAllocations fail(1, 10);
  EXPECT_EQ(get_kor_conf_path(), nullptr);
  EXPECT_EQ(get_kor_conf_options_file(), nullptr);
  EXPECT_EQ(check_dravik_options_exist(), 0);
  // The failed copy above left null here; without the reset, an untouched place could not be told
  // from a cleared one.
  value = sentinel;
  EXPECT_EQ(get_dravik_option("key", &value), 0);
  EXPECT_EQ(value, sentinel) << "no path: the place is left alone";
}

TEST(SuiteOptions, PathsFromTheVariable) {
  ConfTree tree;
  EXPECT_EQ(taken(get_kor_conf_path()), tree.dir(2));
  EXPECT_EQ(taken(get_kor_conf_options_file()), tree.dir(2) + "/dravik_options.conf");
  EXPECT_EQ(check_dravik_options_exist(), 0);
  dzv::test::write_file(tree.dir(2) + "/dravik_options.conf", "key=x\n");
  EXPECT_EQ(check_dravik_options_exist(), 1);
}

TEST(SuiteOptions, DefaultDirectoryInTheSandbox) {
  dzv::test::in_sandbox([] {
    unsetenv("KOR_CONF_DIR");
    EXPECT_EQ(taken(get_kor_conf_path()), "/etc/dravik/conf");
    EXPECT_EQ(taken(get_kor_conf_options_file()), "/etc/dravik/conf/dravik_options.conf");
    dzv::test::remove_tree("/etc/dravik");
    EXPECT_EQ(check_dravik_options_exist(), 0);
    EXPECT_EQ(option("key"), "-");
    dzv::test::write_file("/etc/dravik/conf/dravik_options.conf", "key=installed\n");
    dzv::test::write_file("/tmp/locked/dravik_options.conf", "key=locked\n");
    // Mode 0200 allows writing but not reading.
    dzv::test::write_file("/tmp/unreadable/dravik_options.conf", "key=unreadable\n", 0200);
    chmod("/tmp/locked", 0300);
    // Comes after the files and modes are set up, since root would pass the permission checks
    // under test.
    dzv::test::become_nobody();
    EXPECT_EQ(check_dravik_options_exist(), 1);
    EXPECT_EQ(option("key"), "installed");
    // An empty, missing or unreadable directory falls back to the default one.
    for (const char* dir : {"", "/tmp/missing", "/tmp/locked"}) {
      setenv("KOR_CONF_DIR", dir, 1);
      EXPECT_EQ(taken(get_kor_conf_path()), "/etc/dravik/conf") << '"' << dir << '"';
      EXPECT_EQ(option("key"), "installed") << dir;
    }
    // Here the directory itself is usable, so it is kept, and its unreadable file does not bring
    // back the installed one.
    setenv("KOR_CONF_DIR", "/tmp/unreadable", 1);
    EXPECT_EQ(check_dravik_options_exist(), 0) << "the file exists but cannot be read";
    EXPECT_EQ(option("key"), "-");
  });
}

TEST(SuiteOptions, LongDirectoryIsCut) {
  dzv::test::in_sandbox([] {
    std::string dir = "/tmp";
    while (dir.size() < 1100) dir += "/" + std::string(100, 'd');
    dzv::test::make_dirs(dir);
    setenv("KOR_CONF_DIR", dir.c_str(), 1);
    EXPECT_EQ(taken(get_kor_conf_path()), dir.substr(0, 1023));
    EXPECT_EQ(get_kor_conf_options_file(), nullptr);
    EXPECT_EQ(check_dravik_options_exist(), 0);
    // 1003 characters and "/dravik_options.conf" make 1023: the longest usable path.
    for (std::size_t n : {1003u, 1004u}) {
      std::string fits = dir.substr(0, n);
      if (fits.back() == '/') fits.back() = 'e';
      dzv::test::make_dirs(fits);
      setenv("KOR_CONF_DIR", fits.c_str(), 1);
      EXPECT_EQ(taken(get_kor_conf_options_file()),
                n == 1003 ? fits + "/dravik_options.conf" : "-");
    }
  });
}

}  // namespace
