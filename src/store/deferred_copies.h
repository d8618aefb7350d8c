// The page copies the intake leaves to the page pass, as the run holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
/// case-blind index of them by local file name (open addressing). A slot
/// holds the name itself, upper-cased and padded with NULs (a plain DOS
/// name has at most 12 characters and no NUL), and a position in `copies`
/// plus one, 0 when free: the name sequences of the intake test many
/// taken names, and each test then touches the slot alone. Every copy lies
/// in the pages' directory. All of it is freed once the last copy is taken.
struct deferred_copies {
  static constexpr std::size_t max_name = 12;
  struct slot {
    std::array<char, max_name> name{};
    std::uint32_t at = 0;
  };
  std::vector<page_copy> copies;
  std::vector<slot> slots;
  std::size_t waiting = 0;  // copies not yet taken
  std::string sources;      // the cached files' names, back to back
};

}  // namespace tarnwick
