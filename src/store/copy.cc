#include "store/copy.h"

#include <memory>

#include "store/messages.h"

namespace tarnwick {

namespace {

// Fills `block` as far as the source allows: the count read, 0 at the end,
// -1 on a read error. Short reads before the end are joined up, so every
// block but the last is written whole.
std::ptrdiff_t read_block(byte_source& src, std::string& block) {
  std::size_t got = 0;
  while (got < block.size()) {
    std::ptrdiff_t n = src.read(block.data() + got, block.size() - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace

bool copy_all(file_system& fs, byte_source& src, byte_sink& dst) {
  const kernel_copy_result in_host = fs.copy_in_host(src, dst);
  if (in_host.end != kernel_copy_end::refused) return in_host.end == kernel_copy_end::done;
  std::string block(copy_block_size, '\0');
  for (;;) {
    std::ptrdiff_t n = read_block(src, block);
    if (n < 0) return false;
    if (n > 0 && !dst.write(block.data(), static_cast<std::size_t>(n))) return false;
    if (static_cast<std::size_t>(n) < copy_block_size) return true;
  }
}

copy_result copy_file(const platform& host, const std::string& dstname,
                      const std::string& srcname) {
  return copy_opened(host, dstname, srcname, host.fs.open_read(srcname));
}

copy_result copy_opened(const platform& host, const std::string& dstname,
                        const std::string& srcname, std::unique_ptr<byte_source> src) {
  if (!src) return copy_result::no_source;
  // Opening the destination truncates it: a copy onto the source itself
  // (/c into the output directory) would empty the file. It is whole already.
  if (host.fs.same_file(dstname, srcname)) return copy_result::copied;
  std::unique_ptr<byte_sink> dst = host.fs.open_write(dstname);
  if (!dst) return copy_result::no_destination;

  bool ok = copy_all(host.fs, *src, *dst);
  if (!dst->close()) ok = false;
  dst.reset();
  if (ok) return copy_result::copied;

  discard_partial_copy(host, dstname);
  return copy_result::failed;
}

bool copy_failed(copy_result result, bool checked) {
  switch (result) {
    case copy_result::copied:
      return false;
    case copy_result::no_source:
      return checked;
    case copy_result::no_destination:
    case copy_result::failed:
      return true;
  }
  return true;
}

void discard_partial_copy(const platform& host, const std::string& path) {
  report_partial_copy(host, path, host.fs.remove(path));
}

void report_partial_copy(const platform& host, const std::string& path, bool removed) {
  warn(host, "copy to " + path + " failed; the partial copy " +
                 (removed ? "was removed" : "could not be removed"));
}

void report_left_for_later(const platform& host, const std::string& path) {
  warn(host, path + " could not be written; it is left for a later run");
}

}  // namespace tarnwick
