#include "import/cache_locate.h"

#include <algorithm>
#include <deque>

#include "import/chromium_cache.h"
#include "import/mozilla_v1_cache.h"
#include "import/profile_search.h"
#include "import/sql_cache.h"
#include "import/wininet_cache.h"
#include "platform/ascii.h"
#include "platform/host_dirs.h"

namespace tarnwick {
namespace {

/// What the formats are recognised by among a folder's names, read in one
/// pass that keeps none of them but the subfolders': a cache folder of a
/// million entry files is looked at in the memory of an empty one.
struct folder_facts {
  bool netscape_index = false;  // index.db or fat.db
  bool wininet_index = false;
  bool mozilla_map = false;
  bool entries_folder = false;  // a folder "entries"
  bool index_file = false;      // a file "index"
  bool index_dir = false;       // a folder "index-dir", this letter case
  bool simple_entry = false;    // a file named as a Simple Cache entry
  bool data_0 = false, data_1 = false;
  bool sql_database = false;
  std::vector<std::string> subfolders;  // sorted by name
};

/// The facts of the folder at `path`; nullopt when it cannot be read. A
/// Windows disk's own names match without regard to case.
std::optional<folder_facts> read_facts(const std::string& path) {
  folder_facts f;
  const bool read = read_directory_names(path, [&](std::string_view name, dir_item_kind kind) {
    if (kind == dir_item_kind::directory) {
      f.subfolders.emplace_back(name);
      f.entries_folder = f.entries_folder || equal_ignoring_case(name, "entries");
      f.index_dir = f.index_dir || name == "index-dir";
      return;
    }
    if (kind != dir_item_kind::file) return;
    f.netscape_index = f.netscape_index || equal_ignoring_case(name, "index.db") ||
                       equal_ignoring_case(name, "fat.db");
    f.wininet_index = f.wininet_index || equal_ignoring_case(name, wininet_index_name);
    f.mozilla_map = f.mozilla_map || equal_ignoring_case(name, mozilla_map_name);
    f.index_file = f.index_file || equal_ignoring_case(name, "index");
    f.simple_entry = f.simple_entry || is_simple_entry_name(name);
    f.data_0 = f.data_0 || equal_ignoring_case(name, "data_0");
    f.data_1 = f.data_1 || equal_ignoring_case(name, "data_1");
    f.sql_database = f.sql_database || is_sql_database_name(name);
  });
  if (!read) return std::nullopt;
  std::sort(f.subfolders.begin(), f.subfolders.end());
  return f;
}

std::string_view last_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::optional<cache_format> format_of(const folder_facts& f, std::string_view folder_name) {
  if (f.netscape_index) return cache_format::netscape;
  if (f.wininet_index) return cache_format::wininet;
  if (f.mozilla_map) return cache_format::mozilla_v1;
  if (f.entries_folder && (equal_ignoring_case(folder_name, "cache2") || f.index_file))
    return cache_format::cache2;
  if (f.index_dir || f.simple_entry) return cache_format::simple;
  if (f.index_file && f.data_0 && f.data_1) return cache_format::blockfile;
  if (f.sql_database) return cache_format::sql;
  return std::nullopt;
}

/// Below CACHE_DIR only the browsers' HTTP caches count.
bool counts_below(cache_format f, std::string_view name) {
  switch (f) {
    case cache_format::netscape:
      return true;
    case cache_format::cache2:
      return equal_ignoring_case(name, "cache2");
    case cache_format::simple:
    case cache_format::blockfile:
    case cache_format::sql:
      return equal_ignoring_case(name, "Cache_Data") || equal_ignoring_case(name, "Cache");
    case cache_format::wininet:
      return equal_ignoring_case(name, "Content.IE5") || equal_ignoring_case(name, "IE") ||
             equal_ignoring_case(name, "Temporary Internet Files");
    case cache_format::mozilla_v1:
      return equal_ignoring_case(name, "Cache");
  }
  return false;
}

}  // namespace

std::optional<cache_format> parse_cache_format(std::string_view name) {
  if (name == "netscape") return cache_format::netscape;
  if (name == "cache2" || name == "firefox") return cache_format::cache2;
  if (name == "simple" || name == "chromium") return cache_format::simple;
  if (name == "blockfile") return cache_format::blockfile;
  if (name == "sql") return cache_format::sql;
  if (name == "wininet" || name == "ie") return cache_format::wininet;
  if (name == "mozilla") return cache_format::mozilla_v1;
  return std::nullopt;
}

std::string_view cache_format_name(cache_format f) {
  switch (f) {
    case cache_format::netscape:
      return "Netscape cache";
    case cache_format::cache2:
      return "Firefox cache2";
    case cache_format::simple:
      return "Chromium Simple Cache";
    case cache_format::blockfile:
      return "Chromium block-file cache";
    case cache_format::sql:
      return "Chromium SQL cache";
    case cache_format::wininet:
      return "Internet Explorer (WinINet) cache";
    case cache_format::mozilla_v1:
      return "Mozilla disk cache";
  }
  return "?";
}

std::optional<cache_format> cache_format_of(const std::string& folder, std::string& unsupported) {
  (void)unsupported;
  std::optional<folder_facts> facts = read_facts(folder);
  if (!facts) return std::nullopt;
  return format_of(*facts, last_name(folder));
}

std::string describe_found(const found_cache& c) {
  std::string line = c.path + " (" + std::string(cache_format_name(c.format));
  if (!c.browser.empty()) line += ", " + c.browser;
  if (!c.profile.empty()) line += " " + c.profile;
  return line + ")";
}

outcome<std::vector<found_cache>> find_caches(const std::string& dir,
                                              std::optional<cache_format> only) {
  std::vector<found_cache> caches;
  for (found_cache& c : search_profile(dir)) {
    if (!only || c.format == *only) caches.push_back(std::move(c));
  }
  if (!caches.empty()) return caches;
  struct folder {
    std::string path;
    int depth;
  };
  std::deque<folder> queue{{dir, 0}};
  std::string unsupported_seen;
  std::size_t visited = 0;
  bool readable = false;
  while (!queue.empty() && visited < cache_search_folders) {
    folder f = std::move(queue.front());
    queue.pop_front();
    ++visited;
    std::optional<folder_facts> facts = read_facts(f.path);
    if (!facts) continue;
    if (f.depth == 0) readable = true;
    std::string unsupported;
    auto format = format_of(*facts, last_name(f.path));
    if (format && (!only || *format == *only) &&
        (f.depth == 0 || counts_below(*format, last_name(f.path)))) {
      caches.push_back({*format, f.path, "", ""});
      continue;  // a cache's own folders hold no further cache
    }
    if (!unsupported.empty() && unsupported_seen.empty())
      unsupported_seen = unsupported + " in " + f.path;
    if (f.depth == cache_search_depth) continue;
    for (const std::string& name : facts->subfolders)
      queue.push_back({join(f.path, name), f.depth + 1});
  }
  if (!readable) return status::failure("cannot read the folder " + dir);
  if (caches.empty()) {
    std::string which = only ? std::string(cache_format_name(*only)) : "browser cache";
    std::string message = "no " + which + " found in " + dir + " or " +
                          std::to_string(cache_search_depth) +
                          " levels below it, nor at a known place of a Windows profile";
    if (!unsupported_seen.empty()) message += "; this program cannot read the " + unsupported_seen;
    return status::failure(std::move(message));
  }
  return caches;
}

outcome<found_cache> locate_cache(const std::string& dir, std::optional<cache_format> only) {
  outcome<std::vector<found_cache>> caches = find_caches(dir, only);
  if (!caches) return caches.error();
  if (caches->size() == 1) return caches->front();
  std::string which = only ? std::string(cache_format_name(*only)) : "browser cache";
  std::string message =
      "more than one " + which + " in " + dir + "; give one of these as CACHE_DIR:";
  for (const found_cache& c : *caches) message += "\n  " + describe_found(c);
  return status::failure(std::move(message));
}

}  // namespace tarnwick
