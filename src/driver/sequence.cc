#include "driver/sequence.h"

namespace tarnwick {

void run_sequence(run&) {}

}  // namespace tarnwick
