#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/kernel_copy.h"

namespace tarnwick {
namespace {

int temp_file(const std::string& bytes) {
  char name[] = "/tmp/kernel_copy_XXXXXX";
  const int fd = ::mkstemp(name);
  ::unlink(name);
  if (fd >= 0 && !bytes.empty()) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  return fd;
}

std::string contents(int fd) {
  std::string got(4096, '\0');
  const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return got;
}

// Whatever way the kernel takes, the bytes that arrive are the source's,
// from the offset asked; the source's own position stays put and the
// target's moves on, so a copy can follow bytes written before it. Where
// the kernel refuses, nothing has been written.
TEST(KernelCopy, MovesTheBytesAskedOrRefusesHavingWrittenNothing) {
  struct row {
    std::uint64_t offset, size;
    std::string want;
  };
  const row rows[] = {
      {0, 10, "0123456789"}, {3, 4, "3456"}, {6, 100, "6789"},  // the source ends first
      {10, 5, ""},           {0, 0, ""},
  };
  for (const row& c : rows) {
    const int from = temp_file("0123456789");
    const int to = temp_file("head:");
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    ASSERT_EQ(::lseek(from, 2, SEEK_SET), 2);
    const kernel_copy_result r = copy_in_kernel(from, c.offset, to, c.size);
    if (r.end == kernel_copy_end::refused) {
      EXPECT_EQ(contents(to), "head:") << c.offset;
    } else {
      EXPECT_EQ(r.end, kernel_copy_end::done) << c.offset;
      EXPECT_EQ(r.copied, c.want.size()) << c.offset;
      EXPECT_EQ(contents(to), "head:" + c.want) << c.offset;
      EXPECT_EQ(::lseek(to, 0, SEEK_CUR), static_cast<off_t>(5 + c.want.size()));
    }
    EXPECT_EQ(::lseek(from, 0, SEEK_CUR), 2);
    ::close(from);
    ::close(to);
  }
}

// A target the kernel cannot copy into (a pipe) is refused, not failed:
// the caller's own copy still can.
TEST(KernelCopy, APipeIsRefused) {
  const int from = temp_file("bytes");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const kernel_copy_result r = copy_in_kernel(from, 0, p[1], 5);
  if (r.end == kernel_copy_end::done) {
    // Kernels that splice into pipes copy instead; the bytes must be whole.
    std::string got(5, '\0');
    ASSERT_EQ(::read(p[0], got.data(), 5), 5);
    EXPECT_EQ(got, "bytes");
  } else {
    EXPECT_EQ(r.end, kernel_copy_end::refused);
    EXPECT_EQ(r.copied, 0u);
  }
  ::close(from);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace tarnwick
