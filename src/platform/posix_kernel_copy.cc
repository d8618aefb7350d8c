// copy_file_range on Linux; every other POSIX host refuses, and the caller
// copies the bytes itself.
#include <cerrno>

#include "platform/kernel_copy.h"

#if defined(__linux__)
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tarnwick {

kernel_copy_result copy_in_kernel(int from_fd, std::uint64_t from_offset, int to_fd,
                                  std::uint64_t size) {
  kernel_copy_result r;
#if defined(__linux__)
  // One call moves at most this much; the kernel caps a call near 2 GiB.
  constexpr std::uint64_t most_per_call = std::uint64_t{1} << 30;
  auto in_at = static_cast<off_t>(from_offset);
  while (r.copied < size) {
    const std::uint64_t want = size - r.copied < most_per_call ? size - r.copied : most_per_call;
    const ssize_t n =
        ::copy_file_range(from_fd, &in_at, to_fd, nullptr, static_cast<std::size_t>(want), 0);
    if (n > 0) {
      r.copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the source ended early
    if (errno == EINTR) continue;
    // Before any byte moved, these say that the kernel cannot copy between
    // the two files (another file system, a kind of file it will not take,
    // an old kernel, a seccomp filter): the caller's own copy can.
    const bool cannot = errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                        errno == EOPNOTSUPP || errno == EPERM || errno == EBADF;
    if (r.copied == 0 && cannot) {
      r.end = kernel_copy_end::refused;
      return r;
    }
    r.end = kernel_copy_end::failed;
    r.host_error = errno;
    return r;
  }
  r.end = kernel_copy_end::done;
#else
  (void)from_fd;
  (void)from_offset;
  (void)to_fd;
  (void)size;
#endif
  return r;
}

}  // namespace tarnwick
