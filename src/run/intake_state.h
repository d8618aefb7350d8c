// What the intake works on that the run holds: the current cache-table
// entry and the buffers the local-name choice leaves its results in.
#pragma once

#include <optional>
#include <string>

#include "store/name_skips.h"

namespace tarnwick {

/// The current cache-table entry and the URL part buffers.
struct table_entry {
  std::string cname, url, type;
  std::string site, page, name, extn, ref;
  // Whether cname lies in the pages' directory: asked of the file system
  // at most once per entry, and forgotten when the entry changes.
  std::optional<bool> beside_pages;
};

/// Buffers the local-name choice leaves its results in.
struct name_buffers {
  std::string fname, fextn, sname, nname;
  name_skips resume;
};

}  // namespace tarnwick
