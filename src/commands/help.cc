#include "commands/help.h"

namespace tarnwick {

void help(out_file& out) {
  for (std::string_view line : help_lines) put_line(out, line);
  out.flush();
}

}  // namespace tarnwick
