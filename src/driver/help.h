// The help screen.
#pragma once

#include "platform/stream.h"

namespace tarnwick {

/// Writes the help screen to standard output.
void help(out_file& out);

}  // namespace tarnwick
