#include "platform/process.h"

namespace tarnwick {

// Nothing to do on Windows: a program's standard handles that are missing
// are not numbers another open could take (a file the run opens gets a
// handle of its own), and a write to a pipe nobody reads fails with an
// error instead of raising a signal, which the run already reports.
void prepare_process() {}

}  // namespace tarnwick
