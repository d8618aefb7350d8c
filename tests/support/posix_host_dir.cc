#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "platform/posix_fs.h"
#include "support/host_dir.h"

namespace tarnwick::testing {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/tarnwick-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

std::unique_ptr<file_system> fs_over_root(const std::string& root) {
  return make_posix_fs(
      [root](const std::string& var) -> std::optional<std::string> {
        if (var == "TARNWICK_DRIVE_C") return root;
        return std::nullopt;
      },
      root);
}

}  // namespace tarnwick::testing
