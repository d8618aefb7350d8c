// Bytes held for the kernel to send: what arrives is the bytes asked for,
// a socket that is full says so instead of blocking, and a reader gone is
// an error of the send, not a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/kernel_send.h"

namespace tarnwick {
namespace {

std::string pattern(std::size_t n) {
  std::string b;
  for (std::size_t i = 0; i < n; ++i) b += static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return b;
}

// A connected pair: the sending end does not block.
struct socket_pair {
  int send_end = -1, read_end = -1;
  socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    send_end = fds[0];
    read_end = fds[1];
    ::fcntl(send_end, F_SETFL, ::fcntl(send_end, F_GETFL) | O_NONBLOCK);
  }
  ~socket_pair() {
    if (send_end >= 0) ::close(send_end);
    if (read_end >= 0) ::close(read_end);
  }
  std::string read_exactly(std::size_t n) const {
    std::string got(n, '\0');
    for (std::size_t at = 0; at < n;) {
      const ssize_t k = ::read(read_end, got.data() + at, n - at);
      if (k <= 0) {
        got.resize(at);
        break;
      }
      at += static_cast<std::size_t>(k);
    }
    return got;
  }
};

// Sends offset..offset+count whole, waiting out a full socket by reading
// on another thread; counts the sends that found it full.
std::string send_all(const kernel_bytes& b, std::uint64_t offset, std::uint64_t count,
                     std::uint64_t expect, int* full = nullptr) {
  socket_pair p;
  std::string got;
  std::thread reader([&] { got = p.read_exactly(static_cast<std::size_t>(expect)); });
  for (std::uint64_t at = offset, left = count; left > 0;) {
    const kernel_send_result r = b.send_to(p.send_end, at, left);
    if (r.end == kernel_send_end::would_block) {
      if (full) ++*full;
      std::this_thread::yield();
      continue;
    }
    EXPECT_EQ(r.end, kernel_send_end::sent);
    if (r.end != kernel_send_end::sent || r.sent == 0) break;
    at += r.sent;
    left = left > r.sent ? left - r.sent : 0;
    if (at >= b.size()) break;
  }
  reader.join();
  return got;
}

TEST(KernelSend, SendsTheBytesAskedFor) {
  const std::string bytes = pattern(3 * 1024 * 1024 + 17);
  kernel_bytes b(bytes);
  ASSERT_TRUE(b.held());
  EXPECT_EQ(b.size(), bytes.size());
  struct row {
    const char* what;
    std::uint64_t offset, count, expect;
  };
  const row rows[] = {
      {"all", 0, bytes.size(), bytes.size()},
      {"a part", 1000, 5000, 5000},
      {"the last byte", bytes.size() - 1, 1, 1},
      {"past the end is cut there", bytes.size() - 10, 100, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    int full = 0;
    EXPECT_EQ(send_all(b, r.offset, r.count, r.expect, &full),
              bytes.substr(static_cast<std::size_t>(r.offset), static_cast<std::size_t>(r.expect)));
  }
}

TEST(KernelSend, AFullSocketSaysSoAndNothingIsLost) {
  const std::string bytes = pattern(8 * 1024 * 1024);
  kernel_bytes b(bytes);
  ASSERT_TRUE(b.held());
  socket_pair p;
  std::uint64_t at = 0;
  kernel_send_result r;
  // Nobody reads: the socket fills, and the send says so at once.
  while ((r = b.send_to(p.send_end, at, bytes.size() - at)).end == kernel_send_end::sent)
    at += r.sent;
  EXPECT_EQ(r.end, kernel_send_end::would_block);
  EXPECT_LT(at, bytes.size());
  EXPECT_EQ(p.read_exactly(static_cast<std::size_t>(at)), bytes.substr(0, at));
}

TEST(KernelSend, NothingHeldOrNothingLeft) {
  kernel_bytes empty("");
  socket_pair p;
  if (empty.held()) {
    EXPECT_EQ(empty.send_to(p.send_end, 0, 10).end, kernel_send_end::sent);
    EXPECT_EQ(empty.send_to(p.send_end, 0, 10).sent, 0u);
  }
  kernel_bytes b("abc");
  ASSERT_TRUE(b.held());
  EXPECT_EQ(b.send_to(p.send_end, 4, 1).end, kernel_send_end::refused);
  // Not a socket that takes this: refused or failed, never a crash.
  const kernel_send_result bad = b.send_to(-1, 0, 3);
  EXPECT_NE(bad.end, kernel_send_end::sent);
}

TEST(KernelSend, AReaderGoneIsAFailedSend) {
  // As the viewer runs: a broken pipe is an error of the send.
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  kernel_bytes b(pattern(1000));
  ASSERT_TRUE(b.held());
  socket_pair p;
  ::close(p.read_end);
  p.read_end = -1;
  const kernel_send_result r = b.send_to(p.send_end, 0, 1000);
  EXPECT_EQ(r.end, kernel_send_end::failed);
  EXPECT_EQ(r.host_error, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace tarnwick
