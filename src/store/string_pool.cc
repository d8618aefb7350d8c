// The string pool: chunked copies behind their lengths, shared through a
// table of where each distinct value lies; and the packed view of one.
#include "store/string_pool.h"

#include <cassert>
#include <cstring>
#include <new>
#include <ostream>
#include <utility>

#include "store/optimisations.h"

namespace tarnwick {

pooled_view::pooled_view(std::string_view s) {
  if (s.empty()) return;
  bits_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.data())) |
          static_cast<std::uint64_t>(s.size()) << address_bits;
}

pooled_view pooled_view::described_by(const std::string_view* described) {
  pooled_view v;
  v.bits_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(described)) |
            static_cast<std::uint64_t>(described_size) << address_bits;
  return v;
}

std::ostream& operator<<(std::ostream& out, const pooled_view& v) { return out << v.view(); }

namespace {

// The slot size the pool's memory rests on (see string_pool.h).
static_assert(sizeof(string_pool::slot) == 8);
static_assert(sizeof(pooled_view) == 8);

// A string longer than this gets a block of its own rather than most of a
// chunk.
constexpr std::size_t own_block_size = string_pool::chunk_size / 8;
// The most chunks a slot's place can name.
constexpr std::size_t most_chunks = (std::size_t{1} << (32 - string_pool::offset_bits)) - 1;

std::uint32_t bytes_hash(std::string_view s) {
  return static_cast<std::uint32_t>(finish_hash(hash_bytes<false>(0xa4093822299f31d0ULL, s)));
}

std::size_t length_bytes(std::size_t n) {
  std::size_t k = 1;
  for (; n >= 0x80; n >>= 7) ++k;
  return k;
}

char* put_length(char* at, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>(0x80 | (n & 0x7f));
  *at++ = static_cast<char>(n);
  return at;
}

// The string kept at a slot's place.
std::string_view string_at(const string_pool& pool, std::uint32_t place) {
  const std::uint32_t p = place - 1;
  const char* at =
      pool.chunks[p >> string_pool::offset_bits].get() + (p & (string_pool::chunk_size - 1));
  std::size_t n = 0;
  unsigned shift = 0;
  for (;; shift += 7) {
    const auto b = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(b & 0x7f) << shift;
    if (b < 0x80) break;
  }
  return {at, n};
}

// Where a kept copy lies: its bytes, and its place for the table (0 when
// the chunks are past what a place can name).
struct kept_copy {
  std::string_view bytes;
  std::uint32_t place = 0;
};

// Copies s, behind its length, into the pool's chunks. Throws bad_alloc
// with the pool unchanged.
kept_copy copy_in(string_pool& pool, std::string_view s) {
  const std::size_t need = length_bytes(s.size()) + s.size();
  char* at = nullptr;
  std::size_t chunk = 0;
  if (s.size() > own_block_size) {
    auto block = std::make_unique_for_overwrite<char[]>(need);
    at = block.get();
    pool.chunks.push_back(std::move(block));
    chunk = pool.chunks.size() - 1;
  } else {
    if (need > pool.left) {
      auto fresh = std::make_unique_for_overwrite<char[]>(string_pool::chunk_size);
      pool.chunks.push_back(std::move(fresh));
      pool.room = pool.chunks.back().get();
      pool.room_chunk = pool.chunks.size() - 1;
      pool.left = string_pool::chunk_size;
    }
    at = pool.room;
    chunk = pool.room_chunk;
    pool.room += need;
    pool.left -= need;
  }
  const auto offset = static_cast<std::size_t>(at - pool.chunks[chunk].get());
  char* bytes = put_length(at, s.size());
  std::memcpy(bytes, s.data(), s.size());
  kept_copy kept{{bytes, s.size()}, 0};
  if (chunk < most_chunks)
    kept.place = static_cast<std::uint32_t>((chunk << string_pool::offset_bits | offset) + 1);
  return kept;
}

// A view of bytes the pool holds: packed, or through a description the pool
// keeps. Throws bad_alloc when not even the description can be placed where
// a view can name it (on no host we run on).
pooled_view view_of(string_pool& pool, std::string_view bytes) {
  if (pooled_view::packs(bytes)) return pooled_view(bytes);
  auto block = std::make_unique_for_overwrite<char[]>(sizeof(std::string_view));
  auto* described = new (block.get()) std::string_view(bytes);
  if (!pooled_view::packs({block.get(), 1})) throw std::bad_alloc();
  pool.chunks.push_back(std::move(block));
  return pooled_view::described_by(described);
}

// A string too long for a packed view: its own block and its description,
// never shared.
pooled_view keep_long(string_pool& pool, std::string_view s) {
  auto block = std::make_unique_for_overwrite<char[]>(s.size());
  std::memcpy(block.get(), s.data(), s.size());
  const std::string_view bytes(block.get(), s.size());
  pool.chunks.push_back(std::move(block));
  return view_of(pool, bytes);
}

}  // namespace

pooled_view keep_unshared(string_pool& pool, std::string_view s) {
  if (s.empty()) return {};
  if (s.size() >= pooled_view::described_size) return keep_long(pool, s);
  return view_of(pool, copy_in(pool, s).bytes);
}

pooled_view keep_string(string_pool& pool, std::string_view s) {
  if (s.empty()) return {};
  if (s.size() >= pooled_view::described_size) return keep_long(pool, s);
  if (!optimised().shared_strings) return view_of(pool, copy_in(pool, s).bytes);
  const std::uint32_t h = bytes_hash(s);
  const auto same = [&](const string_pool::slot& sl) {
    return sl.hash == h && string_at(pool, sl.number) == s;
  };
  open_table<string_pool::slot_rules>& table = pool.table;
  std::size_t i = 0;
  if (!table.slots.empty()) {
    i = table_probe(table, h, same);
    if (table.slots[i].number != 0) return view_of(pool, string_at(pool, table.slots[i].number));
  }
  if (table_make_room(table)) i = table_probe(table, h, same);
  const kept_copy kept = copy_in(pool, s);
  const pooled_view v = view_of(pool, kept.bytes);
  assert(v.view() == s);
  assert(kept.place == 0 || string_at(pool, kept.place).data() == kept.bytes.data());
  if (kept.place != 0) table_put(table, i, {kept.place, h});
  return v;
}

}  // namespace tarnwick
