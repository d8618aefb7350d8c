#include "platform/posix_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tarnwick {
namespace {

TEST(FdSink, WritesToTheDescriptorAndLeavesItOpen) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    out_file out{fd_sink(p[1])};
    out.write("progress line\n");
    EXPECT_TRUE(out.close());
  }
  EXPECT_NE(::fcntl(p[1], F_GETFD), -1);  // still open
  ::close(p[1]);
  std::string got(64, '\0');
  ssize_t n = ::read(p[0], got.data(), got.size());
  ::close(p[0]);
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, "progress line\n");
}

TEST(FdSink, ReportsAFailedWriteAtClose) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    out_file out{fd_sink(fd)};
    out.write("lost");
    EXPECT_FALSE(out.close());
  }
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
}

}  // namespace
}  // namespace tarnwick
