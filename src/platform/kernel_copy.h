// Copying bytes from one open file to another inside the kernel, without
// passing them through the program's buffers. Where the file system can,
// the kernel shares the blocks (a reflink) or has the server copy them; a
// host or file system that cannot says so, and the caller copies the
// bytes itself.
#pragma once

#include <cstdint>

namespace tarnwick {

/// How a copy in the kernel ended.
enum class kernel_copy_end : std::uint8_t {
  done,     // `copied` bytes moved: all that were asked, or fewer where the source ended
  refused,  // nothing moved: the host or the file systems cannot; copy the bytes instead
  failed,   // the host failed after `copied` bytes (a read or write error)
};

/// What a copy in the kernel did.
struct kernel_copy_result {
  kernel_copy_end end = kernel_copy_end::refused;
  std::uint64_t copied = 0;
  int host_error = 0;  // the host's error number when it failed, else 0
};

/// Copies up to `size` bytes of the file open as `from_fd`, from its byte
/// `from_offset` on (its own position is left as it was), to the file open
/// as `to_fd` at that file's position, which moves on by what was copied.
/// Refused on Windows and wherever the kernel cannot copy between the two.
kernel_copy_result copy_in_kernel(int from_fd, std::uint64_t from_offset, int to_fd,
                                  std::uint64_t size);

}  // namespace tarnwick
