// The simulated application-error screen.
#pragma once

#include "platform/console.h"

namespace tarnwick {

/// Draws the error box, waits for a key, leaves the whole screen as the
/// window in light grey on blue.
void gpf(text_screen& s);

}  // namespace tarnwick
