// memfd and sendfile on Linux; every other POSIX host holds nothing, and
// the caller sends its own copy.
#include <cerrno>

#include "platform/kernel_send.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>
#endif

namespace tarnwick {

kernel_bytes::kernel_bytes(std::string_view bytes) : size_(bytes.size()) {
#if defined(__linux__)
  int fd = ::memfd_create("tarnwick-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return;
  for (std::string_view left = bytes; !left.empty();) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  // Sealed: nothing, in this process or another that got the descriptor,
  // can change what every later answer sends.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
#endif
}

kernel_bytes::~kernel_bytes() {
#if defined(__linux__)
  if (fd_ >= 0) ::close(fd_);
#endif
}

kernel_send_result kernel_bytes::send_to(int socket_fd, std::uint64_t offset,
                                         std::uint64_t count) const {
  kernel_send_result r;
#if defined(__linux__)
  if (fd_ < 0 || offset > size_) return r;
  if (count > size_ - offset) count = size_ - offset;
  if (count == 0) {
    r.end = kernel_send_end::sent;
    return r;
  }
  // One call moves at most this much; the kernel caps a call near 2 GiB.
  constexpr std::uint64_t most_per_call = std::uint64_t{1} << 30;
  auto at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n =
        ::sendfile(socket_fd, fd_, &at,
                   static_cast<std::size_t>(count < most_per_call ? count : most_per_call));
    if (n > 0) {
      r.end = kernel_send_end::sent;
      r.sent = static_cast<std::uint64_t>(n);
      return r;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      r.end = kernel_send_end::would_block;
      return r;
    }
    // An old kernel, a seccomp filter, a socket it will not take.
    if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) return r;
    r.end = kernel_send_end::failed;
    r.host_error = n < 0 ? errno : 0;
    return r;
  }
#else
  (void)socket_fd;
  (void)offset;
  (void)count;
  return r;
#endif
}

}  // namespace tarnwick
