// The cache of Netscape Navigator 1.x as a producer of cached responses:
// its text table `fat` (first line "MCOM-Cache-file-allocation-table-
// format-1", then one line per entry: three numbers, the cached file's
// name, the URL, the content type) and the files it names. A file is looked
// up by the last component of its name, in the cache folder itself and in
// any letter case, since the table names it by the browser's own path (a
// DOS path such as netscape\cache\M0A1B2C3.HTM). The table keeps no head
// and no date: each answer goes on with its stored type, dated by its
// file. A URL listed more than once goes on once, from its newest file (on
// a tie, the first line, the one tarnwick itself takes).
#pragma once

#include <string>
#include <string_view>

#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

/// The table's name in the cache folder, and its first line.
constexpr std::string_view netscape1_table_name = "fat";
constexpr std::string_view netscape1_header = "MCOM-Cache-file-allocation-table-format-1";
/// A table line longer than this is not an entry the browser wrote.
constexpr std::size_t netscape1_max_line = 64 * 1024;

/// True when `cache_dir` holds a table whose first line is the header.
bool holds_netscape1_table(const std::string& cache_dir);

/// The last component of a cached file's name ('\' and '/' both separate);
/// "" for a name that ends in a separator, or is "." or "..".
std::string_view netscape1_file_component(std::string_view name);

/// Reads the table in `cache_dir` and hands each URL on once. A failure
/// when the table cannot be read or has no header, or `take` stopped.
status read_netscape1_table(const std::string& cache_dir, import_summary& s,
                            const response_sink& sink);

}  // namespace tarnwick
