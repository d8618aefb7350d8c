// What the intake works on that the run holds: the current cache-table
// entry and the buffers the local-name choice leaves its results in.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/stream.h"
#include "store/name_skips.h"

namespace tarnwick {

/// The current cache-table entry and the URL part buffers.
struct table_entry {
  std::string cname, url, type;
  std::string site, page, name, extn, ref;
  // Whether cname lies in the pages' directory: asked of the file system
  // at most once per entry, and forgotten when the entry changes.
  std::optional<bool> beside_pages;
  // The cached file, opened when the entry was read (the open is the test
  // that it can be read); null once handed on, or where it was only tested.
  std::unique_ptr<byte_source> opened;
};

/// Buffers the local-name choice leaves its results in.
struct name_buffers {
  std::string fname, fextn, sname, nname;
  name_skips resume;
};

}  // namespace tarnwick
