// One-line messages on standard error: each in one write, a cut one still a line.
#include "base/stderr_line.h"

#include <fcntl.h>
#include <unistd.h>
#include <climits>

#include <string>

#include <gtest/gtest.h>

namespace {

// What say() wrote on standard error while body ran.
template <class Body>
std::string said(Body&& body) {
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 16);
  int kept = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  body();
  dup2(kept, STDERR_FILENO);
  close(kept);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  close(ends[0]);
  return text;
}

TEST(StderrLine, PiecesMakeOneLine) {
  EXPECT_EQ(said([] {
              dzv::say({"posix_spawn error with ", "/x", ": ", "No such file", "\n"});
            }),
            "posix_spawn error with /x: No such file\n");
  EXPECT_EQ(said([] { dzv::say_error(ENOENT); }), "No such file or directory\n");
}

TEST(StderrLine, ALineCutAtItsBoundStillEndsTheLine) {
  std::string path(PATH_MAX + 1000, 'p');
  std::string text = said([&] { dzv::say({"posix_spawn error with ", path, ": ", "x", "\n"}); });
  ASSERT_EQ(text.size(), static_cast<std::size_t>(PATH_MAX + 512));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 23), "posix_spawn error with ");
}

}  // namespace
