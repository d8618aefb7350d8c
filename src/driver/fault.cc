#include "driver/fault.h"

namespace tarnwick {

void gpf(text_screen&) {}

}  // namespace tarnwick
