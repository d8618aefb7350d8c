#include "platform/posix_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tarnwick {

namespace {

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put > 0) {
      data += put;
      n -= static_cast<std::size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor inherited in non-blocking mode (a pipe, say): wait
      // until it takes more instead of dropping the rest.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;  // an error, or no progress at all
  }
  return true;
}

struct fd_source final : byte_source {
  explicit fd_source(int f) : fd(f) {}
  ~fd_source() override { ::close(fd); }
  fd_source(const fd_source&) = delete;
  fd_source& operator=(const fd_source&) = delete;

  std::ptrdiff_t read(char* buf, std::size_t n) override {
    for (;;) {
      ssize_t got = ::read(fd, buf, n);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  int fd;
};

// A file this layer opened and closes.
struct file_sink final : byte_sink {
  explicit file_sink(int f) : fd(f) {}
  ~file_sink() override {
    if (!closed) ::close(fd);
  }
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  bool write(const char* data, std::size_t n) override {
    if (closed || !write_all(fd, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }

  bool close() override {
    if (closed) return !failed;
    closed = true;
    // Some file systems report a lost write only here. After EINTR the
    // descriptor is gone on this host and nothing is known to be lost.
    if (::close(fd) != 0 && errno != EINTR) failed = true;
    return !failed;
  }

  int fd;
  bool failed = false;
  bool closed = false;
};

// Standard output or standard error: written to, never closed.
struct borrowed_fd_sink final : byte_sink {
  explicit borrowed_fd_sink(int f) : fd(f) {}
  bool write(const char* data, std::size_t n) override {
    if (!write_all(fd, data, n)) {
      failed = true;
      return false;
    }
    return true;
  }
  bool close() override { return !failed; }
  int fd;
  bool failed = false;
};

}  // namespace

namespace posix {

std::unique_ptr<byte_source> fd_reader(int fd) { return std::make_unique<fd_source>(fd); }
std::unique_ptr<byte_sink> fd_writer(int fd) { return std::make_unique<file_sink>(fd); }

int descriptor_of(const byte_source& source) {
  const auto* s = dynamic_cast<const fd_source*>(&source);
  return s != nullptr ? s->fd : -1;
}

int descriptor_of(const byte_sink& sink) {
  const auto* s = dynamic_cast<const file_sink*>(&sink);
  return s != nullptr && !s->closed && !s->failed ? s->fd : -1;
}

}  // namespace posix

std::unique_ptr<byte_sink> fd_sink(int fd) { return std::make_unique<borrowed_fd_sink>(fd); }

}  // namespace tarnwick
