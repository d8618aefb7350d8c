// The program's one hash table: open addressing with linear probing over a
// power of two of slots, no tombstones (a deletion shifts the rest of its
// cluster back); and the hashes of the tables' keys, all finished by the
// one finisher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tarnwick {

/// Spreads every bit of `h` over the whole word, so that the low bits a
/// table takes depend on all of its input (the finisher of MurmurHash3).
constexpr std::uint64_t finish_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

namespace open_table_detail {

// The word with each of its bytes a-z turned into A-Z, the rule of
// ascii_upper() applied to eight bytes at once. Bytes from 0x80 up are left
// alone.
constexpr std::uint64_t fold_word(std::uint64_t w) {
  constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t b = w & low7;
  const std::uint64_t from_a = b + 0x1f1f1f1f1f1f1f1fULL;  // top bit: b >= 'a'
  const std::uint64_t past_z = b + 0x0505050505050505ULL;  // top bit: b > 'z'
  const std::uint64_t lower = from_a & ~past_z & ~w & high;
  return w ^ (lower >> 2);  // clears 0x20 in each lower-case byte
}

constexpr std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  h ^= w;
  h *= 0x9e3779b97f4a7c15ULL;
  return h ^ (h >> 29);
}

}  // namespace open_table_detail

/// Adds the bytes of `s` to the running hash `h`, eight bytes at a time, its
/// length last so that the parts of a key cannot run into each other. With
/// `folded`, a-z count as A-Z, so strings that equal_ignoring_case() calls
/// equal hash alike. Give the sum of all parts to finish_hash().
template <bool folded>
std::uint64_t hash_bytes(std::uint64_t h, std::string_view s) {
  using open_table_detail::fold_word;
  using open_table_detail::mix;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h, folded ? fold_word(w) : w);
  }
  if (n != 0) {
    // The last 1 to 7 bytes as the low bytes of a word, built in a register:
    // copied through memory byte by byte, the word would wait for every
    // byte's store before it could be loaded.
    std::uint64_t w = 0;
    if (s.size() >= 8) {
      std::memcpy(&w, p + n - 8, 8);  // ends at the string's end
      w >>= 8 * (8 - n);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    h = mix(h, folded ? fold_word(w) : w);
  }
  return mix(h, s.size());
}

/// The hash of a short name held in twelve bytes (padded with NULs), as
/// the name skips and the deferred copies keep their names.
inline std::uint64_t hash_twelve(const std::array<char, 12>& bytes) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, bytes.data(), 8);
  std::memcpy(&b, bytes.data() + 8, 4);
  return finish_hash(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

/// hash_twelve as the hash of a standard container's keys.
struct twelve_hash {
  std::size_t operator()(const std::array<char, 12>& bytes) const {
    return static_cast<std::size_t>(hash_twelve(bytes));
  }
};

/// A table of `Rules::slot`s. What a slot is comes from `Rules`:
///
///     using slot = ...;                        // slot{} is a free slot
///     static bool is_free(const slot&);
///     static std::uint64_t home_of(const slot&);  // the hash its probe starts from
///     static constexpr std::size_t min_slots;  // a power of two
///     static constexpr std::size_t most_used, per_slots;  // load limit
///
/// At most `most_used` in `per_slots` slots are in use; one more doubles the
/// table. Only the bits of a home below the table's size count, so a slot
/// that keeps the low half of its key's hash gives its home without a
/// rehash. Keys are the caller's: a lookup takes the key's hash and a test
/// of a slot.
template <typename Rules>
struct open_table {
  using slot = typename Rules::slot;
  std::vector<slot> slots;  // empty, or a power of two of them
  std::size_t used = 0;
};

/// The slot of most tables: a 32-bit number (of what the slot stands for,
/// plus one; 0 marks a free slot) and the low half of its key's hash, eight
/// bytes in all.
struct numbered_slot {
  std::uint32_t number = 0;
  std::uint32_t hash = 0;
};

/// The rules of a table of numbered slots, three quarters full at most: at
/// eight bytes a slot, a big table still takes less than one of sixteen-byte
/// slots at half.
struct numbered_slot_rules {
  using slot = numbered_slot;
  static bool is_free(const slot& s) { return s.number == 0; }
  static std::uint64_t home_of(const slot& s) { return s.hash; }
  static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
};

/// The first slot from the home of `h` that is free or that `match(slot)`
/// accepts. The table must have slots. `match` is asked about every slot in
/// use from the home on, in probe order, so it may also gather what it sees.
template <typename Rules, typename Match>
std::size_t table_probe(const open_table<Rules>& t, std::uint64_t h, Match match) {
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask)
    if (Rules::is_free(t.slots[i]) || match(t.slots[i])) return i;
}

/// The slot that `match` accepts (see table_probe), or null.
template <typename Rules, typename Match>
const typename Rules::slot* table_find(const open_table<Rules>& t, std::uint64_t h, Match match) {
  if (t.slots.empty()) return nullptr;
  const typename Rules::slot& s = t.slots[table_probe(t, h, match)];
  return Rules::is_free(s) ? nullptr : &s;
}

/// The same, for a caller that changes the slot it finds.
template <typename Rules, typename Match>
typename Rules::slot* table_find(open_table<Rules>& t, std::uint64_t h, Match match) {
  const open_table<Rules>& ct = t;
  return const_cast<typename Rules::slot*>(table_find(ct, h, match));
}

/// Puts `s` into slot `i`: the free slot that table_probe gave for its key
/// since the table last grew.
template <typename Rules>
void table_put(open_table<Rules>& t, std::size_t i, const typename Rules::slot& s) {
  t.slots[i] = s;
  ++t.used;
}

/// Puts `s` into the first free slot from its home. The caller has made
/// room, and knows that no slot holds its key.
template <typename Rules>
void table_place(open_table<Rules>& t, const typename Rules::slot& s) {
  table_put(t, table_probe(t, Rules::home_of(s), [](const auto&) { return false; }), s);
}

/// Moves every slot into a table of twice the size (`min_slots` for an
/// empty one). Throws bad_alloc with the table unchanged.
template <typename Rules>
void table_grow(open_table<Rules>& t) {
  const std::size_t size = t.slots.empty() ? Rules::min_slots : t.slots.size() * 2;
  open_table<Rules> bigger{std::vector<typename Rules::slot>(size), 0};
  for (const typename Rules::slot& s : t.slots)
    if (!Rules::is_free(s)) table_place(bigger, s);
  t = std::move(bigger);
}

/// Makes room for one more slot in use; true when the table grew, so that
/// every position found before is stale. Throws bad_alloc with the table
/// unchanged.
template <typename Rules>
bool table_make_room(open_table<Rules>& t) {
  if ((t.used + 1) * Rules::per_slots <= t.slots.size() * Rules::most_used) return false;
  table_grow(t);
  return true;
}

/// Makes room for `s` and places it (see table_place).
template <typename Rules>
void table_insert(open_table<Rules>& t, const typename Rules::slot& s) {
  table_make_room(t);
  table_place(t, s);
}

/// Empties slot `i` without a tombstone: every later slot of its cluster
/// whose home does not lie between the gap and itself moves back into the
/// gap, so that no probe run is broken.
template <typename Rules>
void table_erase(open_table<Rules>& t, std::size_t i) {
  const std::size_t mask = t.slots.size() - 1;
  for (std::size_t j = (i + 1) & mask; !Rules::is_free(t.slots[j]); j = (j + 1) & mask) {
    const std::size_t home = static_cast<std::size_t>(Rules::home_of(t.slots[j])) & mask;
    // The slot at j may stay when its home lies in the stretch (i, j].
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    t.slots[i] = t.slots[j];
    i = j;
  }
  t.slots[i] = typename Rules::slot{};
  --t.used;
}

/// The position of a slot of `t`, for table_erase.
template <typename Rules>
std::size_t table_index(const open_table<Rules>& t, const typename Rules::slot& s) {
  return static_cast<std::size_t>(&s - t.slots.data());
}

}  // namespace tarnwick
