#include "driver/help.h"

namespace tarnwick {

void help(out_file&) {}

}  // namespace tarnwick
