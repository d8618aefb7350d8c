// The page pass's place on the page list: the page it turns to next, and
// where its walk resumes.
//
// Invariants and threads (checked with assert in debug and sanitizer
// builds):
//  - every page before `resume` is done, and `current`, as get_next_page
//    leaves it, is null or a page not yet done;
//  - only the run's own thread moves the walk; the page pass's other
//    threads never see it.
#pragma once

#include "store/entry.h"

namespace tarnwick {

/// Where the page pass stands on the page list of one store.
struct page_walk {
  entry* current = nullptr;  // the page get_next_page left: null, or one not yet done
  entry* resume = nullptr;   // where get_next_page resumes: every page before it is done
};

/// Leaves in `walk.current` the first page entry of `st` whose `done` is 0,
/// or null.
void get_next_page(const entry_store& st, page_walk& walk);

}  // namespace tarnwick
