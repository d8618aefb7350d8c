// The intake's copies of images (and of pages it cannot defer) made on the
// copy workers (store/copy_workers.h), so that the run's thread only reads
// the table, chooses names and opens the cached files. The names are still
// chosen in table order here; what the workers' copies leave is settled
// before anything could see a difference: a name is tested, an entry is
// found by its URL, a cached file beside the pages is read, a copy is made
// at once, or the intake ends.
#pragma once

#include <string>

#include "run/run.h"

namespace tarnwick {

/// Hands the copy of the current entry's opened cached file (r.cur.opened)
/// to the newest entry's file `nname` on to the workers, and marks the run
/// as changed. False, with nothing done, when it cannot be (the switch
/// file_workers is off, the file was not kept open, the name cannot be
/// reserved): the caller copies at once.
bool copy_in_background(run& r, const std::string& nname);

/// Before `nname` is tested for a new name: a copy to it not settled yet
/// is settled, with every one handed on before it.
void settle_copy_to(run& r, const std::string& nname);

/// True while the copy for `e` is not settled.
bool is_copying(const run& r, const entry* e);

/// Settles every copy handed on: before one made at once, before a cached
/// file beside the pages is read, and when the intake ends.
void settle_copies(run& r);

}  // namespace tarnwick
