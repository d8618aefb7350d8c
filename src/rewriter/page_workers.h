// The page pass on several threads: pages are scanned side by side (a page
// collected in this run is copied and rewritten to its own name; an older
// page is scanned into memory and put in place on its turn), and every
// change to the run is made in page order.
#pragma once

#include <cstddef>
#include <string_view>

#include "run/run.h"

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
void page_pass_side_by_side(run& r, std::size_t threads);

}  // namespace tarnwick
