#include "platform/dos_path.h"

namespace tarnwick {

std::optional<std::string> process_env(const std::string&) { return std::nullopt; }
std::string host_path(std::string_view p, const env_lookup&) { return std::string(p); }
std::string fold_case(std::string_view s) { return std::string(s); }
bool is_device_name(std::string_view) { return false; }
bool is_plain_dos_name(std::string_view) { return true; }

}  // namespace tarnwick
