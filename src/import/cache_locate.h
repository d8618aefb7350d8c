// Which cache CACHE_DIR holds, and where: the importer recognises the
// format by the files a cache folder holds, and CACHE_DIR may be the cache
// folder itself or a folder a few levels above it (a Firefox profile, the
// folder given to Chromium's --disk-cache-dir, a Chromium user data folder).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick {

enum class cache_format : unsigned char {
  netscape,
  cache2,
  simple,
  blockfile,
  sql,
  wininet,
  mozilla_v1
};

/// How many folder levels below CACHE_DIR are searched.
constexpr int cache_search_depth = 4;
/// At most this many folders are looked into, however big the tree.
constexpr std::size_t cache_search_folders = 20000;

/// The format a --format value names: "netscape", "cache2" (or "firefox"),
/// "simple" (or "chromium"), "blockfile", "sql", "wininet" (or "ie"),
/// "mozilla" (the Mozilla disk cache of Firefox 1 to 31); nullopt for
/// anything else.
std::optional<cache_format> parse_cache_format(std::string_view name);

/// The format's name in messages ("Netscape cache", "Firefox cache2", ...).
std::string_view cache_format_name(cache_format f);

/// A cache folder found.
struct found_cache {
  cache_format format = cache_format::netscape;
  std::string path;     // host path of the cache folder itself
  std::string browser;  // found at a known place of a Windows profile: whose
  std::string profile;  // and which of its profiles or applications
};

/// The format of the folder itself, when it is a cache folder of one.
/// `unsupported` names a cache format this program knows of but cannot
/// read; it is left empty otherwise.
std::optional<cache_format> cache_format_of(const std::string& folder, std::string& unsupported);

/// Every cache in or below `dir` (of `only` when given): those at the known
/// places of a Windows user profile (profile_search.h) when `dir` is one,
/// else those found as locate_cache says. A failure when `dir` cannot be
/// read or holds none.
outcome<std::vector<found_cache>> find_caches(const std::string& dir,
                                              std::optional<cache_format> only);

/// A line naming the cache: its path, format, and browser and profile when
/// known.
std::string describe_found(const found_cache& c);

/// Finds the one cache in or below `dir` (of `only` when given). Below
/// `dir`, a Firefox cache counts in a folder named cache2 and a Chromium
/// one in a folder named Cache_Data or Cache, so that the browsers' other
/// caches (compiled code, shaders, service workers) are passed over; a
/// WinINet index in Content.IE5, IE or Temporary Internet Files (not the
/// cookies' or the history's), a Mozilla map in Cache. The known places of
/// a Windows profile (profile_search.h) are looked into however deep they
/// lie. A failure when there is none or more than one.
outcome<found_cache> locate_cache(const std::string& dir, std::optional<cache_format> only);

}  // namespace tarnwick
