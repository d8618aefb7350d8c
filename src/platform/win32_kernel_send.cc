// Windows keeps no bytes for the kernel to send (TransmitFile takes only
// files on disk): the caller sends its own copy.
#include "platform/kernel_send.h"

namespace tarnwick {

kernel_bytes::kernel_bytes(std::string_view bytes) : size_(bytes.size()) {}

kernel_bytes::~kernel_bytes() = default;

kernel_send_result kernel_bytes::send_to(int, std::uint64_t, std::uint64_t) const { return {}; }

}  // namespace tarnwick
