/*
 * Checks that browser caches are found in a user's profile folder and that the importer picks
 * among them or stops. Each test builds small caches with the fixture writers below a temporary
 * folder, then runs the search, the lookup of a single cache or a whole import on it. The folder
 * constants are relative to the profile and pass through a spelling function where letter case
 * matters, so one layout serves every spelling. Search results go through rows(), which makes
 * paths relative and sorts by browser, so expected lists have to be written in that order.
 */
#include "import/profile_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "blockfile_entries.h"
#include "import/run_import.h"
#include "legacy_entries.h"
#include "status_check.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::scoped_temp_dir;

// Relative to the profile, with no slash at either end: the helpers and tests add the one that
// joins them to a root. Each names the folder that holds the cache files themselves.
const char* const chrome_cache = "AppData/Local/Google/Chrome/User Data/Default/Cache/Cache_Data";
const char* const edge_cache = "AppData/Local/Microsoft/Edge/User Data/Profile 1/Cache/Cache_Data";
const char* const electron_cache = "AppData/Roaming/Slack/Cache/Cache_Data";

/// A block-file cache of `pages` pages written below `root` at `folder`.
void write_blockfile(const std::string& root, const std::string& folder, int pages,
                     std::int64_t response_time) {
  bfix::blockfile_cache c;
  for (int i = 0; i < pages; ++i) {
    bfix::bf_entry e;
    // The page number goes into both the URL and the hash, so entries stay distinct: two pages
    // give p0.html with hash 0 and p1.html with hash 1.
    e.key = "1/0/_dk_http://host http://host http://host/p" + std::to_string(i) + ".html";
    e.hash = static_cast<std::uint32_t>(i);
    // Every entry gets the same time, in microseconds since 1601, so this is also the newest
    // answer that the importer reports for the cache.
    e.response.response_time = response_time;
    c.add(e);
  }
  std::filesystem::create_directories(root + "/" + folder);
  for (const auto& [name, bytes] : c.files)
    testing::write_host_file(root + "/" + folder + "/" + name, bytes);
}

/// A profile with Chrome, Edge, an Electron application and Firefox, and
/// the browsers' other caches beside them, spelt by `spell`.
void write_profile(const std::string& root, const std::function<std::string(std::string)>& spell) {
  // The page counts 2, 3 and 1 have no part in the search, which reports places and formats.
  write_blockfile(root, spell(chrome_cache), 2, 13400000000000000);
  write_blockfile(root, spell(edge_cache), 3, 13400000000000000);
  write_blockfile(root, spell(electron_cache), 1, 13400000000000000);
  // Only the first of these belongs to a cache that should be found. Code Cache and GPUCache have
  // an index-dir as a Simple Cache does, and must still be passed over.
  for (const char* p : {"AppData/Local/Mozilla/Firefox/Profiles/ab12.default/cache2/entries/",
                        "AppData/Local/Google/Chrome/User Data/Default/Code Cache/js/index-dir/",
                        "AppData/Roaming/Slack/GPUCache/index-dir/", "Documents/"})
    std::filesystem::create_directories(root + "/" + spell(p));
  // With the entries folder made above, this index file is all there is of the Firefox cache: it
  // has to be recognised without a single entry in it.
  testing::write_host_file(
      root + "/" + spell("AppData/Local/Mozilla/Firefox/Profiles/ab12.default/cache2/index"), "x");
  // Named as a Simple Cache entry file would be, to make the script cache a closer likeness of a
  // page cache.
  testing::write_host_file(root + "/" +
                               spell("AppData/Local/Google/Chrome/User Data/Default/Code Cache/js/"
                                     "0123456789abcdef_0"),
                           "x");
}

std::string as_written(std::string p) { return p; }
std::string upper(std::string p) {
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast to unsigned char first.
  for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return p;
}
std::string lower(std::string p) {
  for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return p;
}

// The parts of a found_cache that the tests compare, with the path relative to the searched root.
// The defaulted comparison is what lets EXPECT_EQ take whole vectors of these.
struct found_row {
  std::string browser, profile;
  cache_format format;
  std::string path;
  bool operator==(const found_row&) const = default;
};

// Cuts the root and the slash after it from each path: below "/t/ann", "/t/ann/AppData/x" becomes
// "AppData/x". Each path must therefore start with the root exactly as it was passed, with no
// slash at its end.
std::vector<found_row> rows(const std::vector<found_cache>& found, const std::string& root) {
  std::vector<found_row> out;
  for (const found_cache& f : found)
    out.push_back({f.browser, f.profile, f.format, f.path.substr(root.size() + 1)});
  std::sort(out.begin(), out.end(),
            [](const found_row& a, const found_row& b) { return a.browser < b.browser; });
  return out;
}

TEST(ProfileSearch, FindsEveryBrowserInAnyLetterCase) {
  struct spelling {
    const char* what;
    std::string (*spell)(std::string);
  };
  for (const spelling& sp : {spelling{"as the browsers write", as_written},
                             spelling{"upper case (FAT)", upper}, spelling{"lower case", lower}}) {
    SCOPED_TRACE(sp.what);
    scoped_temp_dir tmp;
    std::string root = tmp.path() + "/Users/ann";
    write_profile(root, sp.spell);
    // Profile names are taken from folder names, so they change with the spelling, while browser
    // names are the search's own and do not. Equality of the whole list also proves that the
    // look-alike folders gave no row.
    std::vector<found_row> want = {
        {"Electron application", sp.spell("Slack"), cache_format::blockfile,
         sp.spell(electron_cache)},
        {"Firefox", sp.spell("ab12.default"), cache_format::cache2,
         sp.spell("AppData/Local/Mozilla/Firefox/Profiles/ab12.default/cache2")},
        {"Google Chrome", sp.spell("Default"), cache_format::blockfile, sp.spell(chrome_cache)},
        {"Microsoft Edge", sp.spell("Profile 1"), cache_format::blockfile, sp.spell(edge_cache)},
    };
    EXPECT_EQ(rows(search_profile(root), root), want);
    // The AppData folder alone (a copy of it) is searched the same way.
    std::string appdata = root + "/" + sp.spell("AppData");
    std::vector<found_row> from_appdata = rows(search_profile(appdata), appdata);
    // Has to hold before the loop, which indexes both lists by the same number.
    ASSERT_EQ(from_appdata.size(), want.size());
    // The expected paths lose their first 8 characters, "AppData/", since the root is now that
    // folder. Changing the case keeps the length, so the same cut fits all three spellings.
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(from_appdata[i].path, want[i].path.substr(std::string("AppData/").size()));
  }
}

TEST(ProfileSearch, TheOldChromeCacheAndOpera) {
  scoped_temp_dir tmp;
  std::string root = tmp.path();
  // Here the block files lie in Cache itself, with no Cache_Data below it. The next one is the
  // same layout at its place on XP.
  write_blockfile(root, "AppData/Local/Google/Chrome/User Data/Default/Cache", 1, 1);
  write_blockfile(root, "Local Settings/Application Data/Google/Chrome/User Data/Default/Cache", 1,
                  1);
  // Opera has no User Data folder with profiles in it, so the folder "Opera Stable" itself is
  // expected as the profile name.
  write_blockfile(root, "AppData/Local/Opera Software/Opera Stable/Cache/Cache_Data", 1, 1);
  std::vector<found_row> got = rows(search_profile(root), root);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].path, "AppData/Local/Google/Chrome/User Data/Default/Cache");
  EXPECT_EQ(got[1].path, "Local Settings/Application Data/Google/Chrome/User Data/Default/Cache");
  EXPECT_EQ(got[2].browser, "Opera");
  EXPECT_EQ(got[2].profile, "Opera Stable");
}

TEST(ProfileSearch, FindCachesPrefersTheKnownPlacesAndFormatChooses) {
  scoped_temp_dir tmp;
  write_profile(tmp.path(), as_written);
  // With no format given nothing is filtered out, so all four caches of write_profile come back;
  // asking for cache2 below leaves Firefox alone.
  outcome<std::vector<found_cache>> all = find_caches(tmp.path(), {});
  ASSERT_TRUE(succeeded(all));
  EXPECT_EQ(all->size(), 4u);
  outcome<std::vector<found_cache>> caches = find_caches(tmp.path(), cache_format::cache2);
  ASSERT_TRUE(succeeded(caches));
  ASSERT_EQ(caches->size(), 1u);
  EXPECT_EQ((*caches)[0].browser, "Firefox");
  // Given the cache folder itself rather than a profile, the lookup has one answer and works out
  // its format.
  outcome<found_cache> one = locate_cache(tmp.path() + "/" + electron_cache, {});
  ASSERT_TRUE(succeeded(one));
  EXPECT_EQ(one->format, cache_format::blockfile);
}

// With several caches found the importer stops and lists each: browser,
// profile, format, entries and the newest answer.
TEST(ProfileSearch, SeveralCachesAreListedAndNothingIsWritten) {
  scoped_temp_dir tmp;
  std::string root = tmp.path() + "/ann";
  write_blockfile(root, chrome_cache, 2, 13400000000000000);  // 2025-08-18 14:13:20 UTC
  write_blockfile(root, electron_cache, 1, 13300000000000000);
  testing::captured_output io;
  import_console con{io.out, io.err, false, {}};
  int status = run_import({root, tmp.path() + "/dest"}, con);
  EXPECT_EQ(status, import_failed);
  std::string err = io.err_text();
  // The time is shown to the minute, so 14:13:20 appears as 14:13.
  EXPECT_NE(err.find(root + "/" + chrome_cache +
                     " (Chromium block-file cache, Google Chrome Default): 2 entries, newest "
                     "2025-08-18 14:13 UTC"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(Chromium block-file cache, Electron application Slack): 1 entries"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/dest"));

  // A fresh capture, so that text from the refused run cannot satisfy the checks on this one.
  // Naming one cache directly leaves nothing to choose between, and its 2 pages are written.
  testing::captured_output io2;
  import_console con2{io2.out, io2.err, false, {}};
  EXPECT_EQ(run_import({root + "/" + chrome_cache, tmp.path() + "/dest"}, con2), import_done)
      << io2.err_text();
  EXPECT_NE(io2.out_text().find("pages written: 2"), std::string::npos) << io2.out_text();
}

const char* const ie_vista = "AppData/Local/Microsoft/Windows/INetCache/Content.IE5";
const char* const moz_vista = "AppData/Local/Mozilla/Firefox/Profiles/ab12.default/Cache";
const char* const seamonkey = "AppData/Roaming/Mozilla/SeaMonkey/Profiles/x9.default/Cache";
const char* const ie_xp = "Local Settings/Temporary Internet Files/Content.IE5";
// The profile here is the inner folder, "x1y2.slt", and not the "default" above it.
const char* const suite_xp = "Application Data/Mozilla/Profiles/default/x1y2.slt/Cache";

/// A WinINet cache of one page at `dir`.
void write_wininet(const std::string& dir) {
  lfix::ie_index ix;
  ix.records = {lfix::ie_record()};
  ix.write(dir, {{0, "<p>ie</p>"}});
}

/// A Mozilla disk cache of one page at `dir`.
void write_mozilla(const std::string& dir) {
  lfix::moz_cache c;
  c.entries = {lfix::moz_entry()};
  c.write(dir);
}

// Internet Explorer's and the Mozilla caches are found by the same search
// as today's browsers, at their places on Vista and later and on XP, in any
// letter case; WinINet's cookie and history indexes are not caches.
TEST(ProfileSearch, TheCachesOfThe2000sInTheSameSearch) {
  struct spelling {
    const char* what;
    std::string (*spell)(std::string);
  };
  for (const spelling& sp : {spelling{"as the browsers write", as_written},
                             spelling{"upper case (FAT)", upper}, spelling{"lower case", lower}}) {
    SCOPED_TRACE(sp.what);
    scoped_temp_dir tmp;
    const std::string vista = tmp.path() + "/Users/ann";
    write_blockfile(vista, sp.spell(chrome_cache), 1, 13400000000000000);
    write_wininet(vista + "/" + sp.spell(ie_vista));
    write_mozilla(vista + "/" + sp.spell(moz_vista));
    write_mozilla(vista + "/" + sp.spell(seamonkey));
    // A WinINet cache is reported with neither browser nor profile, and its empty name sorts
    // before all others.
    EXPECT_EQ(
        rows(search_profile(vista), vista),
        (std::vector<found_row>{
            {"", "", cache_format::wininet, sp.spell(ie_vista)},
            {"Firefox", sp.spell("ab12.default"), cache_format::mozilla_v1, sp.spell(moz_vista)},
            {"Google Chrome", sp.spell("Default"), cache_format::blockfile, sp.spell(chrome_cache)},
            {"SeaMonkey", sp.spell("x9.default"), cache_format::mozilla_v1, sp.spell(seamonkey)},
        }));

    const std::string xp = tmp.path() + "/" + sp.spell("Documents and Settings/bob");
    write_wininet(xp + "/" + sp.spell(ie_xp));
    write_mozilla(xp + "/" + sp.spell(suite_xp));
    // These are written by the same helper as the real cache, so their contents are alike and only
    // their places can tell the search to leave them out.
    for (const char* other : {"Cookies", "Local Settings/History/History.IE5"})
      write_wininet(xp + "/" + sp.spell(other));
    EXPECT_EQ(
        rows(search_profile(xp), xp),
        (std::vector<found_row>{
            {"", "", cache_format::wininet, sp.spell(ie_xp)},
            {"Mozilla Suite", sp.spell("x1y2.slt"), cache_format::mozilla_v1, sp.spell(suite_xp)},
        }));
  }
}

// A profile of both eras: the importer lists every cache with its entries,
// and --format chooses one of the older ones.
TEST(ProfileSearch, CachesOfBothErasAreListedAndFormatChooses) {
  scoped_temp_dir tmp;
  const std::string root = tmp.path() + "/ann";
  write_blockfile(root, chrome_cache, 2, 13400000000000000);
  write_wininet(root + "/" + ie_vista);
  write_mozilla(root + "/" + moz_vista);
  testing::captured_output io;
  import_console con{io.out, io.err, false, {}};
  EXPECT_EQ(run_import({root, tmp.path() + "/dest"}, con), import_failed);
  const std::string err = io.err_text();
  // Each line gives the path, then the format in brackets, followed by browser and profile where
  // there are any; the WinINet line has none.
  for (const std::string& line :
       {root + "/" + chrome_cache +
            " (Chromium block-file cache, Google Chrome Default): 2 entries",
        root + "/" + ie_vista + " (Internet Explorer (WinINet) cache): 1 entries",
        root + "/" + moz_vista + " (Mozilla disk cache, Firefox ab12.default): 1 entries"})
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/dest"));

  for (cache_format f : {cache_format::wininet, cache_format::mozilla_v1}) {
    SCOPED_TRACE(cache_format_name(f));
    // The format's number goes into the folder name, so each run writes to a DEST of its own.
    const std::string dest = tmp.path() + "/dest" + std::to_string(static_cast<int>(f));
    testing::captured_output one;
    import_console con1{one.out, one.err, false, {}};
    EXPECT_EQ(
        run_import({"--format", f == cache_format::wininet ? "ie" : "mozilla", root, dest}, con1),
        import_done)
        << one.err_text();
    // Both older caches hold one page, so the count below cannot tell them apart; the format named
    // in the output shows which one was read.
    EXPECT_NE(one.out_text().find("reading the " + std::string(cache_format_name(f))),
              std::string::npos)
        << one.out_text();
    EXPECT_NE(one.out_text().find("pages written: 1"), std::string::npos) << one.out_text();
  }
}

}  // namespace
}  // namespace tarnwick
