// Page copies the intake leaves to the page pass.
//
// A page collected in a run is rewritten by the same run's page pass. Copied
// at once, its bytes would be written twice (the copy, then the rewritten
// page); instead the intake only reserves its local name, and the page pass
// reads the cached file and writes the rewritten page straight to that name.
// Until then the name counts as taken, and a cached file that may be one of
// those pages (one in the output directory) has them all copied first, so
// nothing a run reads differs from what it would read after eager copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/run.h"

namespace tarnwick {

/// Whether this build defers page copies. The reference build copies every
/// page at once, so its results show that deferring changes nothing.
bool defers_page_copies();

/// Leaves the copy of `source` for the newest page (r.coll.entries.last_defined, whose
/// filename names the copy in the pages' directory) to the page pass, and
/// marks the run as changed. False, with nothing done, when no more copies
/// can be held: the caller copies at once. `checked`: the intake found the
/// cached file readable, so a copy that cannot open it later has failed
/// (otherwise the page stays listed without a file).
bool defer_page_copy(run& r, const std::string& source, bool checked = false);

/// True while a copy to the file `name` of directory `dir` is still to be
/// made: that name is taken. Every deferred copy lies in `pagedir`.
bool is_deferred(const deferred_copies& d, std::string_view pagedir, std::string_view dir,
                 std::string_view name);

/// Makes every deferred copy now, in the order they were deferred, as plain
/// copies; the page pass then rewrites those pages in place. A copy that
/// fails takes its page off the list again, so a later run collects it.
void make_deferred_copies(run& r);

/// Before the current entry's cached file (r.cur.cname) is read: when it
/// may be one of the deferred pages, makes them all.
void before_reading_cached_file(run& r);

/// True when the current entry's cached file may change while the page
/// pass runs (it lies beside the pages, or it is the report): its copy
/// cannot wait.
bool changes_during_page_pass(run& r);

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
