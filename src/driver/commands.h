// The listing (/d) and copying (/c) commands.
#pragma once

#include <string>
#include <string_view>

#include "driver/run.h"

namespace tarnwick {

/// Moves store.slist to the first entry from slist on that matches.
void patsearch(run& r, std::string_view site, std::string_view page, std::string_view name);
/// Copies the page `name` and the images it references to `path`.
void copypage(run& r, const std::string& path, const std::string& name);
/// /c url path: copies the matching pages; always stops the run.
flow copy_command(run& r);
/// /d url: lists the matching pages; always stops the run.
flow list_command(run& r);

}  // namespace tarnwick
