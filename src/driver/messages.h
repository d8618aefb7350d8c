// How the steps of a run talk: progress lines on standard output, and
// complaints about failures the run goes on after on standard error.
#pragma once

#include <string_view>

#include "driver/run.h"

namespace tarnwick {

/// Writes one progress line ("text\n") on standard output, at once.
void say(run& r, std::string_view text);

/// Writes "tarnwick: <message>\n" on standard error, at once (standard
/// output is flushed first so the two stay in order).
void warn(run& r, std::string_view message);

}  // namespace tarnwick
