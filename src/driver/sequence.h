// The run sequence.
#pragma once

#include "run/run.h"

namespace tarnwick {

/// The banner written to the console at the start of a run.
constexpr const char* banner = "Tarnwick internet utility V0.21\r\n";

/// Runs one whole run over r.opt.args: the fixed steps in order, until one
/// of them stops the run or the last is done.
void run_sequence(run& r);

}  // namespace tarnwick
