// The string pool: chunked copies, shared through a table of where each
// distinct value lies.
#include "store/string_pool.h"

#include <cstring>
#include <limits>
#include <utility>

#include "store/optimisations.h"

namespace tarnwick {

namespace {

// The slot size the lookups' speed rests on (see string_pool.h).
static_assert(sizeof(void*) != 8 || sizeof(string_pool::slot) == 16);

constexpr std::size_t chunk_size = 64 * 1024;
// A string longer than this gets a block of its own rather than most of a
// chunk.
constexpr std::size_t own_block_size = chunk_size / 8;

std::uint32_t bytes_hash(std::string_view s) {
  return static_cast<std::uint32_t>(finish_hash(hash_bytes<false>(0xa4093822299f31d0ULL, s)));
}

// Copies s into the pool's chunks. Throws bad_alloc with the pool unchanged.
std::string_view copy_in(string_pool& pool, std::string_view s) {
  if (s.size() > own_block_size) {
    auto block = std::make_unique_for_overwrite<char[]>(s.size());
    std::memcpy(block.get(), s.data(), s.size());
    const std::string_view kept(block.get(), s.size());
    pool.chunks.push_back(std::move(block));
    return kept;
  }
  if (s.size() > pool.left) {
    auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
    pool.chunks.push_back(std::move(chunk));
    pool.room = pool.chunks.back().get();
    pool.left = chunk_size;
  }
  std::memcpy(pool.room, s.data(), s.size());
  const std::string_view kept(pool.room, s.size());
  pool.room += s.size();
  pool.left -= s.size();
  return kept;
}

}  // namespace

std::string_view keep_string(string_pool& pool, std::string_view s) {
  if (s.empty()) return std::string_view("", 0);
  if (!optimised().shared_strings) return copy_in(pool, s);
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) return copy_in(pool, s);
  const std::uint32_t h = bytes_hash(s);
  const auto same = [&](const string_pool::slot& sl) {
    return sl.hash == h && sl.size == s.size() && std::memcmp(sl.data, s.data(), s.size()) == 0;
  };
  open_table<string_pool::slot_rules>& table = pool.table;
  std::size_t i = 0;
  if (!table.slots.empty()) {
    i = table_probe(table, h, same);
    if (table.slots[i].data != nullptr) return {table.slots[i].data, s.size()};
  }
  if (table_make_room(table)) i = table_probe(table, h, same);
  const std::string_view kept = copy_in(pool, s);
  table_put(table, i, {kept.data(), static_cast<std::uint32_t>(s.size()), h});
  return kept;
}

}  // namespace tarnwick
