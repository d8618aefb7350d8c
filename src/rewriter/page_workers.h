// The page pass on several threads: the pages the intake collected in this
// run are copied and rewritten side by side, everything else in page order.
#pragma once

#include <cstddef>

#include "driver/run.h"

namespace tarnwick {

/// How many threads the page pass uses when the run does not say: one per
/// processor, at most eight (past that the disk, not the scanning, sets the
/// pace).
std::size_t default_page_threads();

/// The page pass with the scans of newly collected pages spread over
/// `threads` threads (the run's own among them). The pages go round in
/// groups; each group's output, messages, report lines and new fragment
/// entries come out exactly as the plain pass, page after page, makes them.
void page_pass_side_by_side(run& r, std::size_t threads);

}  // namespace tarnwick
