// The page copies the intake leaves to the page pass, as the run holds them.
//
// Invariants and threads (checked with assert in debug and sanitizer
// builds where the copies are taken):
//  - `waiting` counts the copies not yet taken, never more than `copies`;
//  - `by_name` names only copies not yet taken, by their position;
//  - once the last copy is taken, everything is freed;
//  - only the run's own thread defers, takes or makes copies: the page
//    pass's other threads never see them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/open_table.h"
#include "store/entry.h"

namespace tarnwick {

/// A page the intake collected whose copy it left to the page pass, which
/// copies and rewrites it in one go, so its bytes are written once.
struct page_copy {
  entry* page = nullptr;        // its entry; the copy goes to pagedir + its filename
  std::uint32_t source_at = 0;  // the cached file's name in deferred_copies::sources
  std::uint32_t source_len = 0;
  bool taken = false;    // made, or handed to the page pass
  bool checked = false;  // the intake found the cached file readable
};

/// The copies still to be made, in the order they were deferred, and a
/// case-blind index of the waiting ones by local file name: the name
/// upper-cased and padded with NULs (a plain DOS name has at most 12
/// characters and no NUL) is hashed, and a slot keeps the copy's position
/// and half that hash; the name itself is the copy's entry's. The name
/// sequences of the intake test many taken names against it. Every copy
/// lies in the pages' directory. All of it is freed once the last copy is
/// taken.
struct deferred_copies {
  static constexpr std::size_t max_name = 12;
  using folded_name = std::array<char, max_name>;
  struct slot {
    std::uint32_t number = 0;  // the copy's position plus one; 0: free slot
    std::uint32_t hash = 0;    // the low half of hash_twelve of its folded name
  };
  struct slot_rules {
    using slot = deferred_copies::slot;
    static bool is_free(const slot& s) { return s.number == 0; }
    static std::uint64_t home_of(const slot& s) { return s.hash; }
    static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
  };
  std::vector<page_copy> copies;
  open_table<slot_rules> by_name;
  std::size_t waiting = 0;  // copies not yet taken
  std::string sources;      // the cached files' names, back to back
};

}  // namespace tarnwick
