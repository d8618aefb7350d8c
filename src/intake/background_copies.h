// The intake's copies of images (and of pages it cannot defer) made on the
// copy workers (store/copy_workers.h), so that the run's thread only reads
// the table, chooses names and opens the cached files. The names are still
// chosen in table order here; what the workers' copies leave is settled
// before anything could see a difference: a name is tested, an entry is
// found by its URL, a cached file beside the pages is read, a copy is made
// at once, or the intake ends. The copies belong to one intake and never
// outlive it.
#pragma once

#include <memory>
#include <string>

#include "platform/stream.h"
#include "store/copy_workers.h"
#include "store/entry.h"
#include "store/messages.h"

namespace tarnwick {

/// The copies one intake handed to the workers, and what settling them
/// reports to and changes: a failed copy is said on the host and takes its
/// entry off the store's list again.
struct background_copies {
  const platform& host;
  entry_store& entries;
  copy_workers workers;
};

/// Hands the copy of `opened` (the cached file `source`, already open) to
/// the newest entry's file `full_name` on to the workers. False, with
/// nothing done, when it cannot be (the switch file_workers is off, the
/// file was not kept open, the name cannot be reserved): the caller copies
/// at once.
bool copy_in_background(background_copies& b, std::unique_ptr<byte_source>& opened,
                        const std::string& source, const std::string& full_name);

/// Before `full_name` is tested for a new name: a copy to it not settled
/// yet is settled, with every one handed on before it.
void settle_copy_to(background_copies& b, const std::string& full_name);

/// True while the copy for `e` is not settled.
bool is_copying(const background_copies& b, const entry* e);

/// Settles every copy handed on: before one made at once, before a cached
/// file beside the pages is read, and when the intake ends.
void settle_copies(background_copies& b);

}  // namespace tarnwick
