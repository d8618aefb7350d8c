// Switch recognition.
#pragma once

#include <string>
#include <vector>

#include "driver/run.h"

namespace tarnwick {

/// Records every '/'-argument's letter in flags and its position in findx.
void cmdparse(options& opt, const std::vector<std::string>& cmd);

/// True when at least n arguments follow the switch `letter`.
bool has_arguments(const options& opt, char letter, int n);

/// The argument at `offset` behind the switch `letter` (1 = the next one).
const std::string& argument_after(const options& opt, char letter, int offset);

}  // namespace tarnwick
