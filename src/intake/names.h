// Local 8.3 names for collected copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intake/background_copies.h"
#include "intake/deferred_copies.h"
#include "platform/open_table.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

/// The alphabet of local base names, also the digit order of the counter.
constexpr std::string_view filechar = "0123456789_ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t max_base_length = 8;
constexpr std::size_t max_extn_length = 4;  // the '.' included

/// The extension of a local name whose URL has none.
constexpr std::string_view default_extn = ".htm";
/// The base name of a local name whose URL gives no usable characters.
constexpr std::string_view default_base = "home";

/// Where the name sequences of one run may skip ahead. A sequence's next
/// candidate depends only on the candidate before it, so sequences that
/// meet go on as one. Within a run the names taken in a directory only
/// grow, so once a walk along a sequence has passed over taken names, every
/// later walk that comes to one of them may jump to where that walk
/// stopped. A directory's skips say so for each such place: its base (as
/// the sequence spells it, at most eight characters) and its extension
/// (folded, at most four), to the place the walk from there stopped at.
///
/// There is about one skip per collected file, so a place is packed into
/// a 64-bit code: each of the base's characters in six bits (none: 0), and
/// the extension as its number among the directory's extensions. A skip is
/// then sixteen bytes in an open_table.
struct name_skips {
  /// The extensions a directory numbers; a walk with any other extension
  /// goes without skips.
  static constexpr std::size_t most_extensions = 256;
  using extension = std::array<char, 4>;  // folded, padded with NULs
  struct skip {
    std::uint64_t from = 0;  // 0: a free slot (a base is never empty)
    std::uint64_t to = 0;
  };
  struct skip_rules {
    using slot = skip;
    static bool is_free(const skip& s) { return s.from == 0; }
    static std::uint64_t home_of(const skip& s) { return finish_hash(s.from); }
    static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
  };
  struct directory {
    std::string folded_dir;
    std::vector<extension> extensions;  // numbered by position
    open_table<skip_rules> skips;
  };
  std::vector<directory> dirs;
  std::vector<std::uint64_t> passed;  // the current walk's places, reused

  /// Forgets every skip: a name was handed back, so a walk may have to
  /// stop earlier again.
  void clear() { dirs.clear(); }
};

/// The buffers the local-name choice leaves its results in, and the skips
/// its walks may take.
struct name_buffers {
  std::string base;        // the base name as the sequence spells it
  std::string extension;   // with its '.'
  std::string short_name;  // base cut to 8 + extension cut to 4
  std::string full_name;   // the directory + short_name
  name_skips resume;
};

/// True for the names the program keeps in the output directory itself
/// (the temporary page and both indexes), in any letter case.
bool is_reserved_name(std::string_view short_name);

/// Chooses a free local name in `dir` from the URL's name (or page) and
/// extension; leaves the full path in names.full_name, the short name in
/// names.short_name. A name is taken when anything stands under it on the
/// host, when the program keeps a file of that name in `where`, or when a
/// copy in `deferred` will create it. A copy in `copies` (if any) not
/// settled yet is settled before its name is tested: one that failed frees
/// its name.
void unique_name(const platform& host, const paths& where, const deferred_copies& deferred,
                 name_buffers& names, std::string_view dir, std::string_view page,
                 std::string_view filename, std::string_view extn,
                 background_copies* copies = nullptr);

/// full_name = dir + name cut to 8 + extn cut to 4; short_name = the same
/// without dir.
void make_local_name(std::string& full_name, std::string& short_name, std::string_view dir,
                     std::string_view name, std::string_view extn);

/// Counts the first eight characters of `base` up by one.
void count_up(std::string& base);

}  // namespace tarnwick
