#include "import/cache_locate.h"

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

bool has(const std::vector<dir_item>& items, std::string_view name, dir_item_kind kind) {
  for (const dir_item& i : items) {
    if (i.name == name && i.kind == kind) return true;
  }
  return false;
}

/// A Windows disk's own names match without regard to case.
bool has_folded(const std::vector<dir_item>& items, std::string_view name,
                dir_item_kind kind = dir_item_kind::file) {
  for (const dir_item& i : items) {
    if (i.kind == kind && equal_ignoring_case(i.name, name)) return true;
  }
  return false;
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

std::optional<cache_format> format_of_items(const std::vector<dir_item>& items,
                                            std::string_view folder_name,
                                            std::string& unsupported) {
  for (const dir_item& i : items) {
    if (i.kind == dir_item_kind::file &&
        (equal_ignoring_case(i.name, "index.db") || equal_ignoring_case(i.name, "fat.db")))
      return cache_format::netscape;
  }
  if (has_folded(items, wininet_index_name)) return cache_format::wininet;
  if (has_folded(items, mozilla_map_name)) return cache_format::mozilla_v1;
  if (has_folded(items, "entries", dir_item_kind::directory) &&
      (equal_ignoring_case(folder_name, "cache2") || has_folded(items, "index")))
    return cache_format::cache2;
  if (has(items, "index-dir", dir_item_kind::directory)) return cache_format::simple;
  for (const dir_item& i : items) {
    if (i.kind == dir_item_kind::file && is_simple_entry_name(i.name)) return cache_format::simple;
  }
  if (has_folded(items, "index") && has_folded(items, "data_0") && has_folded(items, "data_1"))
    return cache_format::blockfile;
  for (const dir_item& i : items) {
    if (i.kind == dir_item_kind::file && is_sql_database_name(i.name)) return cache_format::sql;
  }
  (void)unsupported;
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
  auto items = list_directory(folder);
  if (!items) return std::nullopt;
  return format_of_items(*items, last_name(folder), unsupported);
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
    auto items = list_directory(f.path);
    if (!items) continue;
    if (f.depth == 0) readable = true;
    std::string unsupported;
    auto format = format_of_items(*items, last_name(f.path), unsupported);
    if (format && (!only || *format == *only) &&
        (f.depth == 0 || counts_below(*format, last_name(f.path)))) {
      caches.push_back({*format, f.path, "", ""});
      continue;  // a cache's own folders hold no further cache
    }
    if (!unsupported.empty() && unsupported_seen.empty())
      unsupported_seen = unsupported + " in " + f.path;
    if (f.depth == cache_search_depth) continue;
    for (const dir_item& i : *items) {
      if (i.kind == dir_item_kind::directory) queue.push_back({join(f.path, i.name), f.depth + 1});
    }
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
