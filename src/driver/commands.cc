#include "driver/commands.h"

namespace tarnwick {

void patsearch(run&, std::string_view, std::string_view, std::string_view) {}
void copypage(run&, const std::string&, const std::string&) {}
flow copy_command(run&) { return flow::stop; }
flow list_command(run&) { return flow::stop; }

}  // namespace tarnwick
