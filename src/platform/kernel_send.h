// Bytes made once and sent many times to sockets by the kernel, without a
// copy through the program's buffers for each send: they lie in a file of
// their own in memory (Linux memfd, sealed so they never change), and
// sendfile hands its pages to the socket. A host without one holds
// nothing, and the caller sends its own copy of the bytes.
//
// Thread safety: once made, send_to may be called from any thread at once;
// each call names its own offset.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick {

/// How one send ended.
enum class kernel_send_end : std::uint8_t {
  sent,         // `sent` bytes (at least one) went to the socket
  would_block,  // the socket takes nothing more now: wait until it can be written
  refused,      // nothing sent: the host cannot send these bytes so; send a copy
  failed,       // the host failed (the connection is gone, most likely)
};

/// What one send did.
struct kernel_send_result {
  kernel_send_end end = kernel_send_end::refused;
  std::uint64_t sent = 0;
  int host_error = 0;  // the host's error number when it failed, else 0
};

class kernel_bytes {
 public:
  /// Puts a copy of `bytes` in a file of its own in memory; held() says
  /// whether the host had one to give.
  explicit kernel_bytes(std::string_view bytes);
  ~kernel_bytes();
  kernel_bytes(const kernel_bytes&) = delete;
  kernel_bytes& operator=(const kernel_bytes&) = delete;

  /// True when the bytes are held and send_to can send them.
  bool held() const { return fd_ >= 0; }
  /// How many bytes are held.
  std::uint64_t size() const { return size_; }

  /// Sends what the socket takes now of `count` bytes from byte `offset`
  /// on to the non-blocking socket `socket_fd`. Refused when nothing is
  /// held, or when the kernel cannot send to that socket this way.
  kernel_send_result send_to(int socket_fd, std::uint64_t offset, std::uint64_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tarnwick
