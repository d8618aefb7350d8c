#include "intake/fat.h"

namespace tarnwick {

flow open_FAT(run&) { return flow::stop; }
void read_FAT(run& r) { r.cur.type.clear(); }
flow take_manual_entry(run&) { return flow::stop; }
void run_intake(run&) {}

}  // namespace tarnwick
