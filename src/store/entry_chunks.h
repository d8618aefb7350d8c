// One collected page or image, and the chunks that hold the entries in
// creation order at addresses that never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "store/string_pool.h"

namespace tarnwick {

/// One collected page or image. The strings live in the store's pool and
/// stay put until the run ends; entries that share a value share its bytes.
/// Each string is an eight-byte view, so that an entry fills one cache line:
/// a collection holds one per page, image and fragment link.
struct entry {
  pooled_view filename;  // local 8.3 name in the output directory
  pooled_view site;      // URL parts, as split by parse_url
  pooled_view page;
  pooled_view name;
  pooled_view extn;
  pooled_view ref;  // fragment with its '#'; pages only
  entry* next = nullptr;
  std::int8_t done = 0;  // visited by this run's page pass
  std::int8_t refd = 0;  // reached by a link in this run
};

/// The entries, numbered in creation order, in chunks that never move, so
/// an entry's address stays valid until the store goes. A number finds its
/// entry through the small table of chunks.
struct entry_chunks {
  static constexpr std::size_t chunk_bits = 10;
  static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;
  std::vector<std::unique_ptr<entry[]>> chunks;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  entry& operator[](std::size_t n) const { return chunks[n >> chunk_bits][n & (chunk_size - 1)]; }

  // Every entry in creation order.
  struct iterator {
    const entry_chunks* all;
    std::size_t n;
    entry& operator*() const { return (*all)[n]; }
    iterator& operator++() {
      ++n;
      return *this;
    }
    bool operator!=(const iterator& other) const { return n != other.n; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count}; }
};

/// Stores a copy of `fresh` as the next entry and gives its number. Throws
/// bad_alloc with nothing stored.
std::size_t add_entry(entry_chunks& all, const entry& fresh);

}  // namespace tarnwick
