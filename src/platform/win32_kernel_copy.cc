// Windows has no copy between two open handles in the kernel that keeps to
// the program's handles and positions: the caller copies the bytes itself.
#include "platform/kernel_copy.h"

namespace tarnwick {

kernel_copy_result copy_in_kernel(int, std::uint64_t, int, std::uint64_t) { return {}; }

}  // namespace tarnwick
