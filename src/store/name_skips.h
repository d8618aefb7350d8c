// Where the name sequences of one run may skip ahead over names taken in
// the collection's directories.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/open_table.h"

namespace tarnwick {

/// Where the name sequences of one run may skip ahead. A sequence's next
/// candidate depends only on the candidate before it, so sequences that
/// meet go on as one. Within a run the names taken in a directory only
/// grow, so once a walk along a sequence has passed over taken names, every
/// later walk that comes to one of them may jump to where that walk
/// stopped. A directory's skips say so for each such place: its base (as
/// the sequence spells it, at most eight characters, padded with NULs) and
/// its extension (folded, at most four), to the place the walk from there
/// stopped at.
struct name_skips {
  static constexpr std::size_t place_size = 12;
  using place = std::array<char, place_size>;
  struct directory {
    std::string folded_dir;
    std::unordered_map<place, place, twelve_hash> skips;
  };
  std::vector<directory> dirs;
  std::vector<place> passed;  // the current walk's places, reused

  /// Forgets every skip: a name was handed back, so a walk may have to
  /// stop earlier again.
  void clear() { dirs.clear(); }
};

}  // namespace tarnwick
