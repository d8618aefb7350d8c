// The page copies the intake leaves to the page pass: one owner, filled by
// the intake and drained by the page pass.
//
// A page collected in a run is rewritten by the same run's page pass. Copied
// at once, its bytes would be written twice (the copy, then the rewritten
// page); instead the intake only reserves its local name, and the page pass
// reads the cached file and writes the rewritten page straight to that name.
// Until then the name counts as taken, and a cached file that may be one of
// those pages (one in the output directory) has them all copied first, so
// nothing a run reads differs from what it would read after eager copies.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_table.h"
#include "store/collection.h"
#include "store/entry.h"
#include "store/messages.h"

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
  // A slot's number is the copy's position plus one; its hash is the low
  // half of hash_twelve of the folded name.
  using slot = numbered_slot;
  using slot_rules = numbered_slot_rules;
  std::vector<page_copy> copies;
  open_table<slot_rules> by_name;
  std::size_t waiting = 0;  // copies not yet taken
  std::string sources;      // the cached files' names, back to back
};

/// Whether this build defers page copies. The reference build copies every
/// page at once, so its results show that deferring changes nothing.
bool defers_page_copies();

/// Leaves the copy of `source` for `page` (whose filename names the copy in
/// the pages' directory) to the page pass. False, with nothing done, when
/// no more copies can be held (or there is no page): the caller copies at
/// once. `checked`: the intake found the cached file readable, so a copy
/// that cannot open it later has failed (otherwise the page stays listed
/// without a file).
bool defer_page_copy(deferred_copies& d, entry* page, const std::string& source,
                     bool checked = false);

/// True while a copy to the file `name` of directory `dir` is still to be
/// made: that name is taken. Every deferred copy lies in `pagedir`.
bool is_deferred(const deferred_copies& d, std::string_view pagedir, std::string_view dir,
                 std::string_view name);

/// Makes every deferred copy now, in the order they were deferred, as plain
/// copies into c.where.pagedir; the page pass then rewrites those pages in
/// place. A copy that fails takes its page off the list again, so a later
/// run collects it. True when one failed: its name is free again.
bool make_deferred_copies(const platform& host, collection& c, deferred_copies& d);

/// A copy the page pass makes: from the cached file to the pages' file of
/// that name (spelled as the intake chose it).
struct taken_copy {
  std::string source;
  std::string filename;
  bool checked = false;  // see defer_page_copy
};

/// Takes the deferred copy to the pages' file `name` (in any letter case)
/// off the list; nullopt when there is none.
std::optional<taken_copy> take_deferred_copy(deferred_copies& d, std::string_view name);

}  // namespace tarnwick
