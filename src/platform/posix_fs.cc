#include "platform/posix_fs.h"

namespace tarnwick {

std::unique_ptr<file_system> make_posix_fs(env_lookup, std::string) { return nullptr; }
std::unique_ptr<byte_sink> fd_sink(int) { return nullptr; }

}  // namespace tarnwick
