#include "import/entry_file.h"

namespace tarnwick {

entry_file memory_entry_file(std::string_view bytes) {
  entry_file f;
  f.size = bytes.size();
  f.read = [bytes](std::uint64_t offset, std::size_t n, std::string& out) {
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    out.assign(bytes.substr(static_cast<std::size_t>(offset), n));
    return true;
  };
  return f;
}

entry_file host_entry_file(const random_file& f) {
  entry_file e;
  e.size = f.size;
  e.read = [&f](std::uint64_t offset, std::size_t n, std::string& out) {
    if (offset > f.size || n > f.size - offset) return false;
    out.resize(n);
    return read_at(f, offset, out.data(), n) == n;
  };
  return e;
}

std::uint64_t read_big_endian(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint64_t read_little_endian(std::string_view b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

}  // namespace tarnwick
