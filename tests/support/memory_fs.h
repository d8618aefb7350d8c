// An in-memory DOS file system for tests: names ignore letter case, every
// call is recorded, and reads, writes and closes can be made to fail
// part-way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/run.h"
#include "support/test_support.h"

namespace tarnwick::testing {

struct memory_fs final : file_system {
  /// The upper-cased path under which a file is kept.
  static std::string key(const std::string& p);

  std::map<std::string, std::string> files;  // by upper-cased path
  std::vector<std::string> calls;            // "open_read X", "can_open X", ...
  std::vector<std::size_t> write_sizes;      // the size of every write

  // Failure injection. A negative value means never.
  std::ptrdiff_t read_error_after = -1;   // deliver this many bytes, then -1
  std::ptrdiff_t write_error_after = -1;  // accept this many bytes, then fail
  bool close_fails = false;
  bool refuse_create = false;
  std::size_t read_chunk = static_cast<std::size_t>(-1);  // most bytes per read
  // How copy_in_host ends: refused (the default, as a host without one),
  // done (the whole source moved in one write), or failed after half of it.
  kernel_copy_end in_host = kernel_copy_end::refused;
  // How copy_range_in_host ends: refused (the default), done (the range,
  // or what of it the source holds, appended without a write), or failed
  // after half of it.
  kernel_copy_end range_in_host = kernel_copy_end::refused;

  void add(const std::string& path, std::string bytes) { files[key(path)] = std::move(bytes); }
  bool has(const std::string& path) const { return files.count(key(path)) != 0; }
  const std::string& content(const std::string& path) { return files.at(key(path)); }

  std::unique_ptr<byte_source> open_read(const std::string& p) override;
  std::unique_ptr<byte_sink> open_write(const std::string& p) override;
  bool remove(const std::string& p) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool can_open(const std::string& p) override;
  kernel_copy_result copy_in_host(byte_source& from, byte_sink& to) override;
  kernel_copy_result copy_range_in_host(byte_source& from, std::uint64_t offset, byte_sink& to,
                                        std::uint64_t size) override;
  /// Compares what comes before the last '\', ignoring letter case.
  bool same_directory(const std::string& a, const std::string& b) override;
};

/// A run over a memory_fs, with standard output and error captured.
struct memory_world : captured_output {
  memory_fs fs;
  text_screen screen;
  run r{platform{fs, screen, out, err}};
};

}  // namespace tarnwick::testing
