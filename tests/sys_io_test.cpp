// The base layer's bounded reads: a file is read only up to its reader's bound, also when it
// grows after it was checked.
#include "base/sys_io.h"
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// A scratch file of the given content, removed when the test ends.
class Scratch {
 public:
  explicit Scratch(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/dzv-sys-io-XXXXXX";
    int fd = mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  ~Scratch() { unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }
  void append(const std::string& more) const {
    int fd = open(path_.c_str(), O_WRONLY | O_APPEND);
    EXPECT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    close(fd);
  }

 private:
  std::string path_;
};

// Everything the stream gives, and whether it ended in an error (errno then).
std::string read_all(std::FILE* stream, int& error) {
  std::string text;
  char piece[7];
  while (dzv::sys::get_piece(stream, piece, sizeof piece) != nullptr) text += piece;
  error = std::ferror(stream) ? errno : 0;
  std::fclose(stream);
  return text;
}

TEST(BoundedStream, ReadsAFileOfExactlyTheBound) {
  Scratch file("0123456789abcdef");
  std::FILE* stream = dzv::sys::open_regular_stream(file.path(), 16);
  ASSERT_NE(stream, nullptr);
  int error = -1;
  EXPECT_EQ(read_all(stream, error), "0123456789abcdef");
  EXPECT_EQ(error, 0);
}

TEST(BoundedStream, RefusesALargerFileAndStopsOneThatGrows) {
  Scratch file("0123456789abcdefg");
  errno = 0;
  EXPECT_EQ(dzv::sys::open_regular_stream(file.path(), 16), nullptr);
  EXPECT_EQ(errno, EFBIG);

  Scratch growing("0123456789");
  std::FILE* stream = dzv::sys::open_regular_stream(growing.path(), 16);
  ASSERT_NE(stream, nullptr);
  growing.append(std::string(100, 'x'));
  int error = 0;
  // The piece that meets the bound fails with the read: what came before it is all there is.
  const std::string text = read_all(stream, error);
  EXPECT_LE(text.size(), 16u);
  EXPECT_EQ(text, std::string("0123456789xxxxxx").substr(0, text.size()));
  EXPECT_GE(text.size(), 10u);
  EXPECT_EQ(error, EFBIG);
}

}  // namespace
