// The run sequence.
#pragma once

#include <cstddef>

#include "run/options.h"
#include "store/messages.h"

namespace tarnwick {

/// The banner written to the console at the start of a run.
constexpr const char* banner = "Tarnwick internet utility V0.21\r\n";

/// Runs one whole run over opt.args: the fixed steps in order, until one
/// of them stops the run or the last is done. `page_threads`: the page
/// pass's threads (0: the machine's choice). The report, when the run
/// opened one, is closed on return.
void run_sequence(const platform& host, options opt, std::size_t page_threads);

}  // namespace tarnwick
