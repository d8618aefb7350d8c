#include "platform/fs.h"

namespace tarnwick {

in_file open_in(file_system& fs, const std::string& dos_path) {
  auto source = fs.open_read(dos_path);
  if (!source) return in_file{};
  return in_file{std::move(source)};
}

out_file open_out(file_system& fs, const std::string& dos_path) {
  auto sink = fs.open_write(dos_path);
  if (!sink) return out_file{};
  return out_file{std::move(sink)};
}

out_file create_out(file_system& fs, const std::string& dos_path) {
  auto sink = fs.create_new(dos_path);
  if (!sink) return out_file{};
  return out_file{std::move(sink)};
}

}  // namespace tarnwick
