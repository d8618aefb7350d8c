// What the program's open-addressing tables (linear probing over a power of
// two of slots) share: the one hash finisher and the one deletion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

/// The hash of a short name held in twelve bytes (padded with NULs), as
/// the name skips and the deferred copies keep their names.
inline std::uint64_t hash_twelve(const std::array<char, 12>& bytes) {
  std::uint64_t a = 0, b = 0;
  std::memcpy(&a, bytes.data(), 8);
  std::memcpy(&b, bytes.data() + 8, 4);
  return finish_hash(a ^ (b * 0x9e3779b97f4a7c15ULL));
}

/// Empties slot `i` of a linear-probing table without a tombstone: every
/// later slot of its cluster whose home does not lie between the gap and
/// itself moves back into the gap, so that no probe run is broken.
/// `is_free(slot)` tells an empty slot, `home_of(slot)` the hash the slot's
/// probe starts from (any bits above the table's mask are ignored).
template <typename Slot, typename IsFree, typename HomeOf>
void erase_slot(std::vector<Slot>& slots, std::size_t i, IsFree is_free, HomeOf home_of) {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t j = (i + 1) & mask; !is_free(slots[j]); j = (j + 1) & mask) {
    const std::size_t home = static_cast<std::size_t>(home_of(slots[j])) & mask;
    // The slot at j may stay when its home lies in the stretch (i, j].
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots[i] = slots[j];
    i = j;
  }
  slots[i] = Slot{};
}

}  // namespace tarnwick
