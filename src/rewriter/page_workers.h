// The page pass on several threads: pages are scanned side by side (a page
// collected in this run is copied and rewritten to its own name; an older
// page is scanned into memory and put in place on its turn), and every
// change to the run is made in page order.
//
// Invariants and threads (checked with assert in debug and sanitizer
// builds):
//  - the helper threads see the run only through a scan_view (the options
//    and the store, read-only) and write only to their own jobs;
//  - the run's own thread changes the run, in page order, and only while
//    every helper waits at the round's meeting;
//  - a page counted as pending stays so until its turn is finished, so no
//    two jobs of rounds in flight write the same file.
#pragma once

#include <cstddef>
#include <string_view>

#include "rewriter/pass_state.h"

namespace tarnwick {

/// How many threads the page pass uses when the run does not say: one per
/// processor, at most eight (past that the disk, not the scanning, sets the
/// pace).
std::size_t default_page_threads();

/// The thread count a setting names (the value of TARNWICK_PAGE_THREADS,
/// with which tests pin it): a whole number from 1 to eight, in decimal
/// digits alone. 0, the machine's choice, for anything else.
std::size_t page_threads_setting(std::string_view setting);

/// The page pass with the scans of the pages spread over `threads` threads
/// (the run's own among them). The pages go round in groups; each group's
/// files, messages, report lines, marks and new fragment entries come out
/// exactly as the plain pass, page after page, makes them.
void page_pass_side_by_side(pass_state& r, std::size_t threads);

}  // namespace tarnwick
