// Where the name sequences of one run may skip ahead over names taken in
// the collection's directories.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

/// Where the name sequences of one run may skip ahead. A sequence's next
/// candidate depends only on the candidate before it, so sequences that
/// meet go on as one. Within a run the names taken in a directory only
/// grow, so once a walk along a sequence has passed over taken names, every
/// later walk that comes to one of them may jump to where that walk
/// stopped. A slot says so for one place: its base (as the sequence spells
/// it, at most eight characters, padded with NULs) and its extension
/// (folded, at most four), and the place the walk from there stopped at.
struct name_skips {
  static constexpr std::size_t place_size = 12;
  using place = std::array<char, place_size>;
  struct slot {
    place from{};  // from[0] == 0: a free slot (a base is never empty)
    place to{};
  };
  struct directory {
    std::string folded_dir;
    std::vector<slot> slots;  // open addressing, power-of-two size
    std::size_t used = 0;
  };
  std::vector<directory> dirs;
  std::vector<place> passed;  // the current walk's places, reused

  /// Forgets every skip: a name was handed back, so a walk may have to
  /// stop earlier again.
  void clear() { dirs.clear(); }
};

}  // namespace tarnwick
