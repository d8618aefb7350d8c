// The Netscape 2, 3 and 4 cache as a producer of cached responses: its index
// database (index.db on Unix, fat.db on Windows) walked pair by pair, each
// entry's key and record turned into a response whose body is the entry's
// file in the cache directory.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "import/cached_response.h"
#include "import/summary.h"
#include "platform/host_files.h"
#include "platform/status.h"

namespace tarnwick {

/// The index names looked for in a cache directory, in this order, each in
/// any letter case.
constexpr std::array<std::string_view, 2> netscape_index_names = {"index.db", "fat.db"};

/// The path of a cache directory's index; a failure when it has none.
outcome<std::string> find_netscape_index(const std::string& cache_dir);

/// The host path of a record's file name inside the cache directory, '\'
/// read as a separator. False for a name that would leave it: absolute, with
/// a drive letter, with a ".." component, or empty.
bool body_path_in(const std::string& cache_dir, std::string_view filename, std::string& path);

enum class pair_kind : std::uint8_t { response, setting, left_out };

/// Turns one pair of the index into a response. left_out: `why` and
/// `message` say what kept it out (a damaged key or record, a POST answer, a
/// file name outside the cache).
pair_kind netscape_response(std::string_view key, std::string_view value,
                            const std::string& cache_dir, cached_response& out, left_out& why,
                            std::string& message);

/// Which answers a reading hands on: those a table for tarnwick takes
/// (200 answers; from today's browsers only pages and images), or those a
/// web archive keeps (every type, and redirects too, which a replay
/// follows).
enum class answer_rules : std::uint8_t { table, archive };

/// What reading a cache calls, the cache folder it reads, and the rules
/// of what it hands on.
struct response_sink {
  /// The cache folder held open; every file of the cache (index, entry,
  /// body) is opened beneath it with open_cache_file. Must be set.
  const cache_folder* cache = nullptr;
  answer_rules rules = answer_rules::table;
  /// Each response; false stops the reading (DEST failed).
  std::function<bool(const cached_response&)> take;
  /// Each message about the database or an entry.
  std::function<void(const std::string&)> warn;
  /// After each entry counted (for progress); may be empty.
  std::function<void()> counted;
  /// After each response taken, by a format that reads every entry before
  /// it hands any on (for progress); may be empty.
  std::function<void()> taken;
};

/// Reads the index at `index_path` and hands every entry on, counting
/// entries and those left out here in `s`. A failure when the index cannot
/// be read at all or `take` stopped.
status read_netscape_cache(const std::string& cache_dir, const std::string& index_path,
                           import_summary& s, const response_sink& sink);

}  // namespace tarnwick
