// Chromium's SQL disk cache: a folder of SQLite databases "sqldb0",
// "sqldb1", ... (one per shard), each with a table `resources` (res_id,
// cache_key, head: the stored response pickle, doomed, ...) and a table
// `blobs` (res_id, start, end, blob) whose rows, in `start` order, make up
// each resource's body. The databases are opened read-only and immutable:
// nothing is written to them and no lock of the browser's is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

/// True for "sqldb" (in any case) followed by decimal digits.
bool is_sql_database_name(std::string_view name);

/// The `file:` URI that opens the database at host path `path` read-only
/// and immutable, every byte outside the unreserved ones percent-encoded.
std::string sql_immutable_uri(const std::string& path);

/// Reads every database of the SQL cache folder `cache_dir` and hands its
/// pages and images on, each URL once from its newest copy, counting
/// entries and those left out in `s`. A database that cannot be opened or
/// is not one of the browser's is said and passed over. A failure when
/// the folder cannot be read or `take` stopped.
status read_sql_cache(const std::string& cache_dir, import_summary& s, const response_sink& sink);

}  // namespace tarnwick
