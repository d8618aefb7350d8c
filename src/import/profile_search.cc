#include "import/profile_search.h"

#include <algorithm>
#include <map>
#include <optional>

#include "platform/ascii.h"
#include "platform/host_dirs.h"

namespace tarnwick {

namespace {

constexpr std::string_view appdata = "AppData/";
/// Folders a "*" may stand for at one level, however many there are.
constexpr std::size_t max_star_folders = 1000;

// The Chromium browsers keep each profile ("Default", "Profile 1") in
// User Data; since Chromium 84 the HTTP cache is Cache/Cache_Data, before
// it Cache itself.
const std::vector<known_place> places = {
    {"Google Chrome", "AppData/Local/Google/Chrome/User Data/*/Cache/Cache_Data"},
    {"Google Chrome", "AppData/Local/Google/Chrome/User Data/*/Cache"},
    {"Google Chrome", "Local Settings/Application Data/Google/Chrome/User Data/*/Cache"},
    {"Microsoft Edge", "AppData/Local/Microsoft/Edge/User Data/*/Cache/Cache_Data"},
    {"Microsoft Edge", "AppData/Local/Microsoft/Edge/User Data/*/Cache"},
    {"Brave", "AppData/Local/BraveSoftware/Brave-Browser/User Data/*/Cache/Cache_Data"},
    {"Brave", "AppData/Local/BraveSoftware/Brave-Browser/User Data/*/Cache"},
    {"Vivaldi", "AppData/Local/Vivaldi/User Data/*/Cache/Cache_Data"},
    {"Vivaldi", "AppData/Local/Vivaldi/User Data/*/Cache"},
    {"Chromium", "AppData/Local/Chromium/User Data/*/Cache/Cache_Data"},
    {"Chromium", "AppData/Local/Chromium/User Data/*/Cache"},
    // Opera keeps its profile in Roaming and its cache in Local.
    {"Opera", "AppData/Local/Opera Software/*/Cache/Cache_Data"},
    {"Opera", "AppData/Local/Opera Software/*/Cache"},
    {"Opera", "AppData/Roaming/Opera Software/*/Cache/Cache_Data"},
    {"Opera", "AppData/Roaming/Opera Software/*/Cache"},
    // Electron and CEF applications keep their own Chromium profile.
    {"Electron application", "AppData/Roaming/*/Cache/Cache_Data"},
    {"Electron application", "AppData/Roaming/*/Cache"},
    {"Firefox", "AppData/Local/Mozilla/Firefox/Profiles/*/cache2"},
    {"Firefox", "Local Settings/Application Data/Mozilla/Firefox/Profiles/*/cache2"},
    // Internet Explorer's WinINet cache: Windows Vista and later (and Wine),
    // Windows 2000 and XP, and Windows 98 (below the Windows folder), where
    // IE 4 keeps its index one level up. The format's name says whose it is.
    {"", "AppData/Local/Microsoft/Windows/INetCache/IE"},
    {"", "AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
    {"", "AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5"},
    {"", "Local Settings/Temporary Internet Files/Content.IE5"},
    {"", "Temporary Internet Files/Content.IE5"},
    {"", "Temporary Internet Files"},
    // The Mozilla disk cache of Firefox 1 to 31 beside cache2's place, and
    // of the Mozilla Suite and Netscape 6 to 9 (a salted folder inside the
    // profile) and SeaMonkey.
    {"Firefox", "Local Settings/Application Data/Mozilla/Firefox/Profiles/*/Cache"},
    {"Firefox", "AppData/Local/Mozilla/Firefox/Profiles/*/Cache"},
    {"Mozilla Suite", "Application Data/Mozilla/Profiles/*/*/Cache"},
    {"SeaMonkey", "AppData/Roaming/Mozilla/SeaMonkey/Profiles/*/Cache"},
};

std::string_view last_name(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

struct candidate {
  std::string path;
  std::string profile;
};

/// The subfolders of each folder looked into, sorted by name, read once per
/// search: every place starts at the same profile folder, which may be a
/// cache folder of many thousands of files, and only the kinds the listing
/// itself gives are asked for, no file looked at alone.
class subfolder_lists {
 public:
  /// The subfolders of `path`; nullptr when it cannot be read.
  const std::vector<std::string>* of(const std::string& path) {
    auto [it, fresh] = lists_.try_emplace(path);
    if (fresh) {
      std::vector<std::string> names;
      if (read_directory_names(path, [&](std::string_view name, dir_item_kind kind) {
            if (kind == dir_item_kind::directory) names.emplace_back(name);
          })) {
        std::sort(names.begin(), names.end());
        it->second = std::move(names);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  std::map<std::string, std::optional<std::vector<std::string>>> lists_;
};

/// Every folder below `from` that the '/'-separated `folders` name.
void match(const candidate& from, std::string_view folders, subfolder_lists& lists,
           std::vector<candidate>& out) {
  if (folders.empty()) {
    out.push_back(from);
    return;
  }
  std::size_t slash = folders.find('/');
  std::string_view name = folders.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "" : folders.substr(slash + 1);
  const std::vector<std::string>* subfolders = lists.of(from.path);
  if (!subfolders) return;
  std::size_t stars = 0;
  for (const std::string& sub : *subfolders) {
    bool star = name == "*";
    if (star ? ++stars > max_star_folders : !equal_ignoring_case(sub, name)) continue;
    candidate next{from.path + "/" + sub, star ? sub : from.profile};
    match(next, rest, lists, out);
  }
}

}  // namespace

const std::vector<known_place>& known_places() { return places; }

std::vector<found_cache> search_profile(const std::string& dir) {
  std::string root = dir;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const bool is_appdata = equal_ignoring_case(last_name(root), "AppData");
  std::vector<found_cache> found;
  subfolder_lists lists;
  for (const known_place& p : places) {
    std::string_view folders = p.folders;
    if (is_appdata) {
      if (folders.substr(0, appdata.size()) != appdata) continue;
      folders.remove_prefix(appdata.size());
    }
    std::vector<candidate> at;
    match(candidate{root, ""}, folders, lists, at);
    for (const candidate& c : at) {
      std::string unsupported;
      std::optional<cache_format> f = cache_format_of(c.path, unsupported);
      if (!f) continue;
      bool seen = false;
      for (const found_cache& k : found) seen = seen || k.path == c.path;
      if (seen) continue;
      found_cache k;
      k.format = *f;
      k.path = c.path;
      k.browser = std::string(p.browser);
      k.profile = c.profile;
      found.push_back(std::move(k));
    }
  }
  return found;
}

}  // namespace tarnwick
