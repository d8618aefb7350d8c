// Netscape 2-4 caches for the import tests, made by the tests themselves:
// bodies written as files, the index written through the Berkeley DB 1.85
// library (the tarnwick_nsdb_writer tool), and db_dump185 as an oracle.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "netscape_entries.h"

namespace nsfix {

/// One entry of a fixture cache.
struct entry {
  std::string url;
  record_fields rec;
  std::string body{};       // written to rec.filename unless `no_file`
  bool post = false;
  bool no_file = false;     // the cached file is missing
  std::string raw_value{};  // when not empty: the record's bytes as given
};

/// A pair as the database holds it.
using pair = std::pair<std::string, std::string>;

/// True when the writer tool was built (libdb1-compat was found).
bool have_writer();

/// The key/value pairs of these entries (and the cache's INT_ settings).
std::vector<pair> pairs_of(const std::vector<entry>& entries);

/// Writes an index of these pairs through the library; "" or a message.
std::string write_index(const std::string& path, const std::vector<pair>& pairs, int lorder,
                        unsigned page_size);

/// Writes the bodies below `dir` (subdirectories made as needed) and
/// dir/index.db; "" or a message.
std::string write_cache(const std::string& dir, const std::vector<entry>& entries, int lorder,
                        unsigned page_size, const std::string& index_name = "index.db");

/// The pairs db_dump185 prints for a file, in its order; false when the
/// tool failed.
bool dump185(const std::string& path, std::vector<pair>& out);

}  // namespace nsfix
