#include "store/report.h"

namespace tarnwick {

void write_orphans(run&) {}
void write_history(run&) {}

}  // namespace tarnwick
