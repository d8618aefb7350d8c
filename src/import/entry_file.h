// One cache entry file as the format parsers read it: its size and reads of
// byte ranges at any offset, so that a parser fetches only the few parts it
// needs (a header, a trailer, the metadata) and never the whole body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host_files.h"

namespace tarnwick {

/// Random reads of one entry file.
struct entry_file {
  std::uint64_t size = 0;
  /// Fills `out` with exactly `n` bytes from `offset`; false when the file
  /// does not hold them (or cannot be read).
  std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)> read;
};

/// An entry file over bytes in memory (tests, fuzzing); `bytes` must outlive it.
entry_file memory_entry_file(std::string_view bytes);

/// An entry file over a file opened for random reads; `f` must outlive it.
entry_file host_entry_file(const random_file& f);

/// The unsigned integer of 2, 4 or 8 bytes at `at` of `b`, big-endian.
std::uint64_t read_big_endian(std::string_view b, std::size_t at, std::size_t width);

/// The unsigned integer of 2, 4 or 8 bytes at `at` of `b`, little-endian.
std::uint64_t read_little_endian(std::string_view b, std::size_t at, std::size_t width);

}  // namespace tarnwick
