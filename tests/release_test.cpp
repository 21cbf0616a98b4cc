// Release checks: the supported-release match and the minor number, on fake release names
// and on this host's own.
#include <dazuzoveda/check_version.h>
#include <dazuzoveda/misc_util.h>

#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/release.h"

namespace {

namespace host = dzv::host;

const char* fake_name = nullptr;  // null: the release name cannot be read

// Returns the full length plus the terminator even when the copy is cut, so a caller can tell that
// the name did not fit. With size 16, the 27-character name in the table below leaves 15
// characters and a terminator in the buffer and returns 28. The size must be at least 1.
long fake_release(char* buffer, long size) {
  if (fake_name == nullptr) return -1;
  long length = static_cast<long>(std::strlen(fake_name));
  long n = length < size - 1 ? length : size - 1;
  std::memcpy(buffer, fake_name, static_cast<size_t>(n));
  buffer[n] = '\0';
  return length + 1;
}

// Keeps the reader that set_release hands back and reinstalls it after each test, so HostRelease
// below still sees the real kernel name.
class Release : public ::testing::Test {
 protected:
  void SetUp() override { former_ = host::set_release(fake_release); }
  void TearDown() override { host::set_release(former_); }

 private:
  host::release_fn former_ = nullptr;
};

TEST_F(Release, SupportedReleasesAreWholeNamesOfTheList) {
  const struct {
    const char* name;
    int supported, minor;
  } cases[] = {
      {"5.8", 1, 8},
      {"5.9", 1, 9},
      {"5.10", 1, 10},
      {"5.11", 1, 11},
      {"5.12", 1, 12},
      {"5.1", 0, 1},
      {"5.7", 0, 7},
      {"5.13", 0, 13},
      {"5.11.2", 0, 11},
      {"5.10 ", 0, 10},
      {"5.x", 0, 0},
      {"5.-3", 0, -3},
      {"5", 0, -77},
      {"", 0, -77},
      {"5.", 0, -77},
      {"...", 0, -77},
      {"..5..9", 0, 9},
      {"5. 42", 0, 42},
      {"5.99999999999", 0, 2147483647},
      {"5.10-very-long-release-name", 0, 10},  // cut to 15 characters for the match
  };
  for (const auto& c : cases) {
    fake_name = c.name;
    EXPECT_EQ(kor_check_version(), c.supported) << '"' << c.name << '"';
    EXPECT_EQ(tarvos_version(-77), c.minor) << '"' << c.name << '"';
  }
}

TEST_F(Release, UnreadableReleaseIsUnsupportedAndGivesTheFallback) {
  fake_name = nullptr;
  EXPECT_EQ(kor_check_version(), 0);
  EXPECT_EQ(tarvos_version(-77), -77);
  // A second fallback shows that the argument itself is returned, not a fixed number.
  EXPECT_EQ(tarvos_version(5), 5);
}

TEST(HostRelease, IsTheKernelRelease) {
  utsname names;
  ASSERT_EQ(uname(&names), 0);
  std::string release = names.release;
  const char* point = std::strchr(names.release, '.');
  if (point != nullptr) {
    EXPECT_EQ(tarvos_version(-1), std::atoi(point + 1)) << release;
  } else {
    EXPECT_EQ(tarvos_version(-1), -1) << release;
  }
  bool listed = release == "5.8" || release == "5.9" || release == "5.10" || release == "5.11" ||
                release == "5.12";
  EXPECT_EQ(kor_check_version(), listed ? 1 : 0) << release;
}

}  // namespace
