// A read-only reader of Berkeley DB 1.85 hash files: the format of the
// cache index of Netscape Navigator 2 to Communicator 4 (index.db, fat.db).
//
// The header is big-endian on every machine; the pages are in the byte order
// of the machine that wrote them, which the header's lorder names. A pair too
// big for one page runs over a chain of overflow pages. The reader checks
// every offset and page number it is given, visits each page at most once
// (a cycle in a chain ends that chain), and holds one page of at most
// `max_page_size` bytes at a time besides the pair it is assembling.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick {

constexpr std::uint32_t hash_magic = 0x061561;
constexpr std::uint32_t hash_version = 2;
constexpr std::uint32_t lorder_big_endian = 4321;
constexpr std::uint32_t lorder_little_endian = 1234;
constexpr std::uint32_t min_page_size = 64;
constexpr std::uint32_t max_page_size = 65536;
/// The largest key or value assembled from overflow pages; a bigger one is
/// reported and passed over (the browser's own records stay under 10,000).
constexpr std::size_t max_pair_size = 1 << 20;
constexpr std::size_t hash_header_size = 260;
constexpr std::size_t hash_spare_count = 32;

/// Random access to the bytes of a database file.
struct db_bytes {
  std::uint64_t size = 0;
  /// Reads up to n bytes at an offset; the count read (short at the end).
  std::function<std::size_t(std::uint64_t offset, char* buf, std::size_t n)> read_at;
};

/// Bytes in memory as a database file; the view must outlive the result.
db_bytes memory_db_bytes(std::string_view bytes);

/// The header fields the reader uses.
struct hash_header {
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  std::uint32_t lorder = 0;
  std::uint32_t bsize = 0;
  std::uint32_t bshift = 0;
  std::uint32_t max_bucket = 0;
  std::uint32_t nkeys = 0;
  std::uint32_t hdrpages = 0;
  std::array<std::uint32_t, hash_spare_count> spares{};
};

/// An opened database.
struct hash_db {
  db_bytes bytes;
  hash_header hdr;
  bool big_endian_pages = false;
  std::uint64_t page_count = 0;  // whole pages in the file
};

/// Reads and checks the header. A failure says why ("not a Berkeley DB
/// hash file", an unknown version, an unusable page size ...).
outcome<hash_db> open_hash_db(db_bytes bytes);

/// What a walk calls.
struct pair_visitor {
  /// Every key and value, in the order of the buckets.
  std::function<void(std::string_view key, std::string_view value)> pair;
  /// A damaged part of the file; the walk goes on with the next bucket.
  std::function<void(const std::string& message)> problem;
};

/// Visits every key/value pair of the database once. Returns the number of
/// pairs visited.
std::uint64_t walk_pairs(const hash_db& db, const pair_visitor& visit);

}  // namespace tarnwick
