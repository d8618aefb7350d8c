#include "import/cache_locate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::scoped_temp_dir;

/// Makes the files (a name ending in '/' is a folder) below `root`.
void make_tree(const std::string& root, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    std::filesystem::path full = std::filesystem::path(root) / p;
    if (p.back() == '/') {
      std::filesystem::create_directories(full);
    } else {
      std::filesystem::create_directories(full.parent_path());
      testing::write_host_file(full.string(), "x");
    }
  }
}

struct locate_case {
  const char* what;
  std::vector<std::string> tree;
  const char* given;  // below the root
  std::optional<cache_format> only;
  bool ok;
  cache_format format;
  const char* found;  // below the root
};

const std::vector<std::string> firefox_profile = {"prof/cache2/entries/0A1B", "prof/cache2/index",
                                                  "prof/cache2/doomed/", "prof/prefs.js"};
const std::vector<std::string> chromium_disk_cache = {
    "dc/Default/Cache/Cache_Data/0123456789abcdef_0", "dc/Default/Cache/Cache_Data/index",
    "dc/Default/Cache/Cache_Data/index-dir/the-real-index", "dc/Default/Cache/No_Vary_Search/x"};

const std::vector<std::string> xp_profile = {
    "me/Local Settings/Temporary Internet Files/Content.IE5/index.dat",
    "me/Local Settings/Temporary Internet Files/Content.IE5/ABCD1234/a[1].htm",
    "me/Cookies/index.dat", "me/Local Settings/History/History.IE5/index.dat"};
const std::vector<std::string> firefox_xp = {
    "me/Local Settings/Application Data/Mozilla/Firefox/Profiles/ab12.default/Cache/_CACHE_MAP_",
    "me/Local Settings/Application Data/Mozilla/Firefox/Profiles/ab12.default/Cache/_CACHE_001_"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const locate_case locate_cases[] = {
    {"cache2 folder itself",
     firefox_profile,
     "prof/cache2",
     {},
     true,
     cache_format::cache2,
     "prof/cache2"},
    {"Firefox profile", firefox_profile, "prof", {}, true, cache_format::cache2, "prof/cache2"},
    {"Chromium --disk-cache-dir",
     chromium_disk_cache,
     "dc",
     {},
     true,
     cache_format::simple,
     "dc/Default/Cache/Cache_Data"},
    {"Cache_Data itself",
     chromium_disk_cache,
     "dc/Default/Cache/Cache_Data",
     {},
     true,
     cache_format::simple,
     "dc/Default/Cache/Cache_Data"},
    {"Simple Cache folder of any name, given itself",
     {"x/fedcba9876543210_0"},
     "x",
     {},
     true,
     cache_format::simple,
     "x"},
    {"Netscape cache, index in any case",
     {"ns/cache/INDEX.DB", "ns/cache/12345.htm"},
     "ns",
     {},
     true,
     cache_format::netscape,
     "ns/cache"},
    // A user data folder holds the browser's other Simple caches too: only
    // the HTTP cache counts.
    {"Chromium user data folder",
     plus(chromium_disk_cache, {"dc/Default/Code Cache/js/0123456789abcdef_0",
                                "dc/Default/Code Cache/js/index-dir/the-real-index",
                                "dc/GPUCache/index-dir/the-real-index"}),
     "dc",
     {},
     true,
     cache_format::simple,
     "dc/Default/Cache/Cache_Data"},
    {"two browsers: no choice made",
     plus(firefox_profile, chromium_disk_cache),
     "",
     {},
     false,
     cache_format::cache2,
     ""},
    {"two browsers, --format picks one", plus(firefox_profile, chromium_disk_cache), "",
     cache_format::simple, true, cache_format::simple, "dc/Default/Cache/Cache_Data"},
    {"--format that is not there", firefox_profile, "prof", cache_format::simple, false,
     cache_format::cache2, ""},
    {"no cache", {"a/b/c/readme.txt"}, "a", {}, false, cache_format::cache2, ""},
    {"too deep",
     {"a/1/2/3/4/cache2/entries/", "a/1/2/3/4/cache2/index"},
     "a",
     {},
     false,
     cache_format::cache2,
     ""},
    {"deep enough",
     {"a/1/2/3/cache2/entries/", "a/1/2/3/cache2/index"},
     "a",
     {},
     true,
     cache_format::cache2,
     "a/1/2/3/cache2"},
    {"upper-case hex is no entry name",
     {"x/0123456789ABCDEF_0"},
     "x",
     {},
     false,
     cache_format::simple,
     ""},
    // Windows profiles: the cookies' and the history's index.dat are passed over.
    {"Windows XP profile",
     xp_profile,
     "me",
     {},
     true,
     cache_format::wininet,
     "me/Local Settings/Temporary Internet Files/Content.IE5"},
    {"Windows Vista profile, deeper than the search",
     {"u/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5/index.dat",
      "u/AppData/Roaming/Microsoft/Windows/Cookies/index.dat"},
     "u",
     {},
     true,
     cache_format::wininet,
     "u/AppData/Local/Microsoft/Windows/Temporary Internet Files/Content.IE5"},
    {"Windows 8 profile, names in other letter case",
     {"u/appdata/local/microsoft/windows/inetcache/ie/INDEX.DAT"},
     "u",
     {},
     true,
     cache_format::wininet,
     "u/appdata/local/microsoft/windows/inetcache/ie"},
    {"Wine's profile",
     {"u/AppData/Local/Microsoft/Windows/INetCache/Content.IE5/index.dat"},
     "u",
     {},
     true,
     cache_format::wininet,
     "u/AppData/Local/Microsoft/Windows/INetCache/Content.IE5"},
    {"Windows 98 with IE 4",
     {"win/Temporary Internet Files/index.dat"},
     "win",
     {},
     true,
     cache_format::wininet,
     "win/Temporary Internet Files"},
    {"history index alone",
     {"me/Local Settings/History/History.IE5/index.dat"},
     "me",
     {},
     false,
     cache_format::wininet,
     ""},
    // Mozilla profiles.
    {"Firefox profile on XP",
     firefox_xp,
     "me",
     {},
     true,
     cache_format::mozilla_v1,
     "me/Local Settings/Application Data/Mozilla/Firefox/Profiles/ab12.default/Cache"},
    {"Firefox 3 profile folder",
     {"prof/Cache/_CACHE_MAP_", "prof/Cache/_CACHE_001_"},
     "prof",
     {},
     true,
     cache_format::mozilla_v1,
     "prof/Cache"},
    {"Mozilla Suite profile",
     {"me/Application Data/Mozilla/Profiles/default/x1y2.slt/Cache/_CACHE_MAP_"},
     "me",
     {},
     true,
     cache_format::mozilla_v1,
     "me/Application Data/Mozilla/Profiles/default/x1y2.slt/Cache"},
    {"a map in a folder of another name",
     {"p/Other/_CACHE_MAP_"},
     "p",
     {},
     false,
     cache_format::mozilla_v1,
     ""},
    {"IE and Firefox, --format picks IE", plus(xp_profile, firefox_xp), "me", cache_format::wininet,
     true, cache_format::wininet, "me/Local Settings/Temporary Internet Files/Content.IE5"},
};

TEST(LocateCache, Table) {
  for (const locate_case& c : locate_cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    make_tree(tmp.path(), c.tree);
    std::string given = *c.given ? tmp.path() + "/" + c.given : tmp.path();
    outcome<found_cache> found = locate_cache(given, c.only);
    ASSERT_EQ(found.ok(), c.ok) << found.error().message();
    if (!c.ok) {
      EXPECT_FALSE(found.error().message().empty());
      continue;
    }
    EXPECT_EQ(found->format, c.format);
    EXPECT_EQ(found->path, tmp.path() + "/" + c.found);
  }
}

TEST(LocateCache, MessagesNameWhatWasFound) {
  scoped_temp_dir tmp;
  make_tree(tmp.path(), plus(firefox_profile, chromium_disk_cache));
  outcome<found_cache> several = locate_cache(tmp.path(), {});
  ASSERT_FALSE(several);
  std::string message = several.error().message();
  EXPECT_NE(message.find(tmp.path() + "/prof/cache2 (Firefox cache2)"), std::string::npos)
      << message;
  EXPECT_NE(message.find("Cache_Data (Chromium Simple Cache)"), std::string::npos) << message;

  scoped_temp_dir old;
  make_tree(old.path(), {"Cache/index", "Cache/data_0", "Cache/data_1", "Cache/f_000001"});
  outcome<found_cache> found = locate_cache(old.path(), {});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->format, cache_format::blockfile);
  EXPECT_EQ(cache_format_name(found->format), "Chromium block-file cache");

  outcome<found_cache> none = locate_cache(old.path() + "/none", {});
  ASSERT_FALSE(none);
  message = none.error().message();
  EXPECT_NE(message.find("cannot read"), std::string::npos) << message;
}

// A symbolic link is never followed: a link loop or a link out of the tree
// finds nothing there.
TEST(LocateCache, LinksAreNotFollowed) {
  scoped_temp_dir tmp;
  make_tree(tmp.path(), {"outside/cache2/entries/", "outside/cache2/index", "given/"});
  std::filesystem::create_directory_symlink(tmp.path() + "/outside", tmp.path() + "/given/link");
  std::filesystem::create_directory_symlink(tmp.path() + "/given", tmp.path() + "/given/loop");
  EXPECT_FALSE(locate_cache(tmp.path() + "/given", {}));
}

struct format_name_case {
  const char* name;
  std::optional<cache_format> format;
};

TEST(LocateCache, FormatNames) {
  const format_name_case cases[] = {
      {"netscape", cache_format::netscape},
      {"cache2", cache_format::cache2},
      {"firefox", cache_format::cache2},
      {"simple", cache_format::simple},
      {"chromium", cache_format::simple},
      {"wininet", cache_format::wininet},
      {"ie", cache_format::wininet},
      {"mozilla", cache_format::mozilla_v1},
      {"Simple", std::nullopt},
      {"", std::nullopt},
  };
  for (const format_name_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cache_format(c.name), c.format);
  }
}

}  // namespace
}  // namespace tarnwick
