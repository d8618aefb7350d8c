// What the fuzz targets of today's browser caches share: one entry file
// written into a cache folder of its own, read by the format's producer and
// written to a DEST, which afterwards must hold nothing but its table and
// body files of the writer's own naming.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "import/entry_file.h"
#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick::fuzz {

/// Reads a cache folder into a DEST.
using cache_reader =
    std::function<status(const std::string& dir, import_summary& s, const response_sink& sink)>;

/// An entry file over `bytes` that notes in `most` the largest read asked
/// of it (a reader must keep to its bounds whatever the bytes say).
entry_file measured_entry_file(std::string_view bytes, std::size_t& most);

/// Writes `entry` as `entry_path` (relative to a fresh cache folder), reads
/// the folder with `read` into a fresh DEST and checks DEST and the counts.
void run_browser_road(std::string_view entry, const std::string& entry_path,
                      const std::string& cache_subdir, const cache_reader& read);

/// The same for a cache of several files (by path relative to the cache
/// folder) holding any number of entries; `read` must succeed unless
/// `may_refuse`. The counts of the import, by reason, are returned.
import_summary run_cache_road(const std::map<std::string, std::string>& files,
                              const std::string& cache_subdir, const cache_reader& read,
                              bool may_refuse);

}  // namespace tarnwick::fuzz
