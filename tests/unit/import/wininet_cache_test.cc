// The WinINet index.dat reader on indexes built from the published layout:
// both record layouts (4.7 and 5.2, and Wine's signature), every reason an
// entry is left out, and lying offsets and sizes in each structure.
#include "import/wininet_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gzip_body.h"
#include "import/dest_writer.h"
#include "legacy_entries.h"
#include "status_check.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using testing::read_host_file;
using testing::scoped_temp_dir;

struct imported {
  std::string table;
  std::string dest;
  import_summary s;
  std::vector<std::string> warnings;
  bool ok = false;
  std::string message;
};

imported import_index(const std::string& index, const std::string& dest) {
  imported got;
  cache_folder cache;
  EXPECT_TRUE(open_cache_folder(std::filesystem::path(index).parent_path().string(), cache));
  dest_writer w;
  w.cache = &cache;
  EXPECT_TRUE(succeeded(open_dest(dest, w)));
  got.dest = w.dir;
  response_sink sink;
  sink.cache = &cache;
  sink.warn = [&](const std::string& m) { got.warnings.push_back(m); };
  sink.take = [&](const cached_response& r) {
    return write_response(w, r, got.s, sink.warn) != write_outcome::failed;
  };
  const status read = read_wininet_cache(index, got.s, sink);
  got.ok = read.ok();
  got.message = read.message();
  EXPECT_TRUE(succeeded(close_dest(w)));
  got.table = read_host_file(w.dir + "/fat");
  return got;
}

std::uint64_t count(const import_summary& s, left_out why) {
  return s.left[static_cast<std::size_t>(why)];
}

bool said(const imported& got, const std::string& words) {
  for (const std::string& w : got.warnings)
    if (w.find(words) != std::string::npos) return true;
  return false;
}

lfix::ie_record rec(const std::string& url, const std::string& name, std::uint8_t folder,
                    const std::string& head, std::uint64_t size = 0) {
  lfix::ie_record r;
  r.url = url;
  r.filename = name;
  r.folder = folder;
  r.head = head;
  r.size = size;
  return r;
}

const std::string html = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";

struct version_case {
  const char* signature;
  bool v47;
};

const version_case versions[] = {
    {"Client UrlCache MMF Ver 5.2", false},
    {"Client UrlCache MMF Ver 4.7", true},
    {"WINE URLCache Ver 0.2012001", false},
};

// Every record kind and every reason, in each layout: the same table and
// the same counts.
TEST(WinINetCache, EveryKindOfRecordInEachLayout) {
  for (const version_case& v : versions) {
    SCOPED_TRACE(v.signature);
    scoped_temp_dir tmp;
    lfix::ie_index ix;
    ix.signature = v.signature;
    ix.v47 = v.v47;
    const std::string gif = std::string("GIF89a\0\xff\x01", 9);
    const std::string page = "<p>page</p>";
    ix.records = {
        rec("http://h/a.html", "a[1].html", 0, html, page.size()),
        rec("http://h/logo.gif", "logo[1].gif", 1,
            "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n\r\n", gif.size()),
        rec("http://h/z.html", "z[1].htm", 1,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n"),
        rec("http://h/gone.html", "gone[1].html", 0,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n"),
        rec("http://h/s.css", "s[1].css", 0, "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n\r\n"),
        rec("http://h/short.html", "short[1].html", 0,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 999\r\n\r\n"),
        rec("http://h/missing.html", "missing[1].html", 0, html),
        rec("http://h/up.html", "..\\up.html", 0, html),
        rec("http://h/drive.html", "C:evil.html", 0, html),
        rec("http://h/nofolder.html", "n[1].html", 0xF0, html),
        rec("Cookie:user@h/", "user@h[1].txt", 0, ""),
        rec("http://h/moved", "", 0, ""),
        rec("http://h/leak.html", "leak[1].html", 0, html),
        rec("http://h/deleted.html", "d[1].html", 0, html),
        rec("http://h/odd%20name.html", "odd[1].html", 0, html),
        rec("http://h/deleted2.html", "d2[1].html", 0, html),
        rec("http://h/free.html", "f[1].html", 0, html),
    };
    // The flags are the key's low 6 bits, whatever the hash above them.
    ix.records[15].key = 0xABCDEF00 | 1;
    ix.records[16].key = 0xABCDEF00 | 3;  // a free slot: not an entry at all
    ix.records[11].sig = "REDR";
    ix.records[12].sig = "LEAK";
    ix.records[13].key = 1;  // a deleted slot
    ix.write(tmp.path() + "/cache", {{0, page},
                                     {1, gif},
                                     {2, bfix::gzip_of("<p>unzipped</p>")},
                                     {3, "no"},
                                     {4, "p{}"},
                                     {5, "cut"},
                                     {12, "x"},
                                     {14, "odd"}});
    imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
    ASSERT_TRUE(got.ok) << got.message;
    const std::string& d = got.dest;
    EXPECT_EQ(got.table,
              "MCOM-Cache-file-allocation-table-format-1\r\n"
              "1 11 1100000000 " +
                  d +
                  "/1/000000 http://h/a.html text/html\r\n"
                  "2 9 1100000000 " +
                  d +
                  "/2/000000 http://h/logo.gif image/gif\r\n"
                  "3 15 1100000000 " +
                  d +
                  "/3/000000 http://h/z.html text/html\r\n"
                  "4 3 1100000000 " +
                  d + "/4/000000 http://h/odd%20name.html text/html\r\n");
    EXPECT_EQ(read_host_file(d + "/2/000000"), gif);
    EXPECT_EQ(read_host_file(d + "/3/000000"), "<p>unzipped</p>");
    const import_summary& s = got.s;
    EXPECT_EQ(s.entries, ix.records.size() - 1);
    EXPECT_EQ(s.pages, 3u);
    EXPECT_EQ(s.images, 1u);
    EXPECT_EQ(count(s, left_out::not_ok_answer), 2u);      // the 404 and the redirect
    EXPECT_EQ(count(s, left_out::not_page_or_image), 2u);  // the style sheet and the cookie
    EXPECT_EQ(count(s, left_out::incomplete), 1u);
    EXPECT_EQ(count(s, left_out::missing_file), 2u);  // no file, and no folder
    EXPECT_EQ(count(s, left_out::outside_cache), 2u);
    EXPECT_EQ(count(s, left_out::deleted_entry), 3u);  // the leak and the deleted slots
    EXPECT_EQ(count(s, left_out::damaged_entry), 0u);
    EXPECT_TRUE(said(got, "\"..\\up.html\" lies outside the cache folder"));
    EXPECT_TRUE(said(got, "http://h/missing.html: its cached file ABCD1234/missing[1].html"));
  }
}

// A body of folder index 0xFE lies beside index.dat itself.
TEST(WinINetCache, ABodyBesideTheIndex) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  ix.records = {rec("http://h/b.html", "b[1].html", 0xFE, html),
                rec("http://h/gone.html", "gone[1].html", 0xFE, html)};
  ix.write(tmp.path() + "/cache", {});
  testing::write_host_file(tmp.path() + "/cache/b[1].html", "<p>beside</p>");
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "<p>beside</p>");
  EXPECT_EQ(count(got.s, left_out::missing_file), 1u);
  EXPECT_TRUE(said(got, "http://h/gone.html: its cached file gone[1].html is missing"));
}

// The folder and file names are matched in any letter case, as a copied
// Windows disk may keep them.
TEST(WinINetCache, NamesMatchInAnyLetterCase) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  ix.folders = {"ABCD1234"};
  ix.records = {rec("http://h/a.html", "Index[1].HTM", 0, html)};
  ix.write(tmp.path() + "/cache", {{0, "<p>a</p>"}});
  std::filesystem::rename(tmp.path() + "/cache/ABCD1234", tmp.path() + "/cache/abcd1234");
  std::filesystem::rename(tmp.path() + "/cache/abcd1234/Index[1].HTM",
                          tmp.path() + "/cache/abcd1234/index[1].htm");
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "<p>a</p>");
}

// Each offset or size of a URL record that points outside it makes the
// record a damaged entry, said, and the others are still read.
TEST(WinINetCache, LyingRecordFields) {
  struct lie {
    const char* what;
    void (*apply)(lfix::ie_record&);
    const char* said;
  };
  const lie lies[] = {
      {"URL offset past the record", [](lfix::ie_record& r) { r.url_at = 5000; },
       "its URL does not lie within"},
      {"URL offset into the header", [](lfix::ie_record& r) { r.url_at = 8; },
       "its URL does not lie within"},
      {"file name offset past the record", [](lfix::ie_record& r) { r.name_at = 0x7FFFFFFF; },
       "its file name does not lie within"},
      {"head running past the record", [](lfix::ie_record& r) { r.head_size = 100000; },
       "its response head does not lie within"},
      {"head offset wrapping",
       [](lfix::ie_record& r) {
         r.head_at = 0xFFFFFFF0;
         r.head_size = 0x20;
       },
       "its response head does not lie within"},
      {"no blocks", [](lfix::ie_record& r) { r.blocks = 0; }, "has a size of 0 bytes"},
      {"blocks past the index", [](lfix::ie_record& r) { r.blocks = 4000; },
       "runs past the end of the index"},
      {"blocks beyond any record", [](lfix::ie_record& r) { r.blocks = 0x01000000; },
       "has a size of"},
      {"record offset past the index", [](lfix::ie_record& r) { r.slot_offset = 0x7FFFFFF0; },
       "lies past the end of the index"},
  };
  for (bool v47 : {false, true}) {
    for (const lie& l : lies) {
      SCOPED_TRACE(std::string(l.what) + (v47 ? " (4.7)" : " (5.2)"));
      scoped_temp_dir tmp;
      lfix::ie_index ix;
      ix.v47 = v47;
      ix.signature = v47 ? "Client UrlCache MMF Ver 4.7" : "Client UrlCache MMF Ver 5.2";
      ix.records = {rec("http://h/lie.html", "lie[1].html", 0, html),
                    rec("http://h/b.html", "b[1].html", 0, html)};
      l.apply(ix.records[0]);
      ix.write(tmp.path() + "/cache", {{0, "lie"}, {1, "b"}});
      imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
      ASSERT_TRUE(got.ok) << got.message;
      EXPECT_EQ(count(got.s, left_out::damaged_entry), 1u);
      EXPECT_EQ(got.s.pages, 1u);
      EXPECT_TRUE(said(got, l.said)) << (got.warnings.empty() ? "" : got.warnings[0]);
    }
  }
}

// The HASH pages' chain: a page that points back at one read before, one
// beyond the index, or at no HASH page ends the walk with a message; the
// entries of the pages read are kept.
TEST(WinINetCache, HashChainThatLiesOrLoops) {
  struct chain_case {
    const char* what;
    std::uint32_t next;
    const char* said;
  };
  const chain_case cases[] = {
      {"back to itself", lfix::ie_index::first_hash, "come back to the page"},
      {"past the end", 0x7FFFFF00, "no HASH page lies at"},
      {"at a record", 0, "no HASH page lies at"},  // set below to the first record
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::ie_index ix;
    ix.slots_per_page = 14;  // a page of one block
    ix.records = {rec("http://h/a.html", "a[1].html", 0, html)};
    ix.first_next = c.next != 0 ? c.next : lfix::ie_index::first_hash + 128;
    ix.write(tmp.path() + "/cache", {{0, "a"}});
    imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(got.s.pages, 1u);
    EXPECT_TRUE(said(got, c.said));
  }
}

// A slot that names a record another slot named is a damaged entry: the
// record is read once.
TEST(WinINetCache, TwoSlotsOfOneRecord) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  ix.records = {rec("http://h/a.html", "a[1].html", 0, html),
                rec("http://h/b.html", "b[1].html", 0, html)};
  // The second slot names the first record (the first record lies right
  // after the HASH page).
  ix.records[1].slot_offset = lfix::ie_index::first_hash + 4096;
  ix.write(tmp.path() + "/cache", {{0, "a"}, {1, "b"}});
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 2u);
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(count(got.s, left_out::damaged_entry), 1u);
  EXPECT_EQ(count(got.s, left_out::older_copy), 0u);
  EXPECT_TRUE(said(got, "a second slot names the record at 20480"));
}

// The table's rows in order: each URL with its body as written and the
// cache's date of it.
struct row {
  std::string url, body, date;
  friend bool operator==(const row&, const row&) = default;
};

std::vector<row> rows_of(const imported& got) {
  std::vector<row> rows;
  std::size_t at = got.table.find("\r\n");
  while (at != std::string::npos && at + 2 < got.table.size()) {
    const std::size_t begin = at + 2;
    at = got.table.find("\r\n", begin);
    std::istringstream words(got.table.substr(begin, at - begin));
    std::string n, size, date, file, url;
    words >> n >> size >> date >> file >> url;
    rows.push_back({url, read_host_file(file), date});
  }
  return rows;
}

// A URL kept in several records is written once, in the place of its first
// record, from its newest copy; of copies of equal time, the first.
TEST(WinINetCache, TheNewestCopyOfAURLWins) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  struct copy {
    const char* url;
    const char* name;
    std::int64_t modified;
    const char* body;
  };
  const copy copies[] = {
      {"http://h/x.html", "x1[1].html", 1100000100, "x first"},
      {"http://h/y.html", "y[1].html", 1100000200, "y only"},
      {"http://h/x.html", "x2[1].html", 1100000300, "x newest"},
      {"http://h/x.html", "x3[1].html", 1100000150, "x older"},
      {"http://h/z.html", "z1[1].html", 1100000500, "z first"},
      {"http://h/z.html", "z2[1].html", 1100000500, "z tie"},
  };
  std::vector<std::pair<std::size_t, std::string>> bodies;
  for (const copy& c : copies) {
    bodies.emplace_back(ix.records.size(), c.body);
    ix.records.push_back(rec(c.url, c.name, 0, html));
    ix.records.back().modified = c.modified;
  }
  ix.write(tmp.path() + "/cache", bodies);
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 6u);
  EXPECT_EQ(got.s.pages, 3u);
  EXPECT_EQ(count(got.s, left_out::older_copy), 3u);
  EXPECT_EQ(got.s.newest, 1100000500);
  EXPECT_TRUE(got.warnings.empty()) << got.warnings[0];
  const std::vector<row> want = {{"http://h/x.html", "x newest", "1100000300"},
                                 {"http://h/y.html", "y only", "1100000200"},
                                 {"http://h/z.html", "z first", "1100000500"}};
  EXPECT_EQ(rows_of(got), want) << got.table;
}

// Records that overlap (each slot naming a large record a block after the
// last): the walk stops once it has read twice the index, and says so.
TEST(WinINetCache, OverlappingRecordsAreNotReadOverAndOver) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  ix.slots_per_page = 14;
  lfix::ie_record big = rec("http://h/big.html", "big[1].html", 0, html);
  big.head += std::string(256 * 1024, 'x');  // a record of 2049 blocks
  ix.records = {big};
  for (int i = 1; i < 14; ++i) {
    lfix::ie_record r = rec("http://h/x.html", "x[1].html", 0, html);
    // Each slot names the big record's start, moved on a block at a time:
    // "URL " records that are no records at all, sliding over it.
    r.slot_offset = lfix::ie_index::first_hash + 128 + 128 * i;
    ix.records.push_back(r);
  }
  std::string bytes = ix.bytes();
  // Each sliding start a URL signature and the big record's block count.
  for (int i = 1; i < 14; ++i) {
    const std::size_t at = lfix::ie_index::first_hash + 128 + 128 * i;
    bytes.replace(at, 8, bytes.substr(lfix::ie_index::first_hash + 128, 8));
  }
  lfix::write_file(tmp.path() + "/cache/index.dat", bytes);
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_TRUE(said(got, "its records overlap")) << (got.warnings.empty() ? "" : got.warnings[0]);
  EXPECT_EQ(got.s.entries, 14u);
  std::uint64_t left = 0;
  for (std::uint64_t n : got.s.left) left += n;
  EXPECT_EQ(got.s.pages + got.s.images + left, got.s.entries);
}

// Two pages of the chain, each slot's record read once.
TEST(WinINetCache, EntriesOnSeveralHashPages) {
  scoped_temp_dir tmp;
  lfix::ie_index ix;
  ix.slots_per_page = 14;
  std::vector<std::pair<std::size_t, std::string>> bodies;
  for (int i = 0; i < 30; ++i) {
    ix.records.push_back(rec("http://h/" + std::to_string(i) + ".html",
                             std::to_string(i) + "[1].html", i % 2, html));
    bodies.emplace_back(i, "<p>" + std::to_string(i) + "</p>");
  }
  ix.write(tmp.path() + "/cache", bodies);
  imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 30u);
  EXPECT_EQ(got.s.pages, 30u);
  EXPECT_TRUE(got.warnings.empty());
  EXPECT_EQ(read_host_file(got.dest + "/0/000003"), "<p>29</p>");
}

// Headers this program does not read stop the import with a message.
TEST(WinINetCache, HeadersThatAreRefused) {
  struct header_case {
    const char* what;
    std::string signature;
    std::optional<std::uint32_t> folders;
    bool cut;
    const char* message;
  };
  const header_case cases[] = {
      {"another signature", "Client UrlCache MMF Ver 6.0", {}, false, "its signature"},
      {"too many folders", "Client UrlCache MMF Ver 5.2", 33, false, "lists 33 cache folders"},
      {"cut short", "Client UrlCache MMF Ver 5.2", {}, true, "too short for an index header"},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::ie_index ix;
    ix.signature = c.signature;
    ix.folder_count = c.folders;
    std::string bytes = ix.bytes();
    if (c.cut) bytes.resize(60);
    lfix::write_file(tmp.path() + "/cache/index.dat", bytes);
    imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.message.find(c.message), std::string::npos) << got.message;
  }
}

// The hand-built indexes are read the same by an independent reader,
// Debian's msiecfexport (libmsiecf-utils): the layouts these tests build are
// those the format's published notes give.
TEST(WinINetCache, FixturesAsMsiecfexportReadsThem) {
  if (std::system("command -v msiecfexport >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "msiecfexport (libmsiecf-utils) not found";
  for (const version_case& v : {versions[0], versions[1]}) {
    SCOPED_TRACE(v.signature);
    scoped_temp_dir tmp;
    lfix::ie_index ix;
    ix.signature = v.signature;
    ix.v47 = v.v47;
    ix.records = {rec("http://h/a.html", "a[1].html", 1, html, 11)};
    ix.write(tmp.path() + "/cache", {{0, "<p>page</p>"}});
    const std::string listing = tmp.path() + "/listing";
    ASSERT_EQ(
        0, std::system(
               ("msiecfexport " + tmp.path() + "/cache/index.dat > " + listing + " 2>&1").c_str()));
    const std::string out = read_host_file(listing);
    for (const char* line : {"Location\t\t: http://h/a.html", "Filename\t\t: a[1].html",
                             "Cache directory index\t: 1 (0x01)(EFGH5678)"})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
    EXPECT_EQ(got.s.pages, 1u);
  }
}

// A symbolic link anywhere in the cache folder is not followed: a body file
// or a cache folder that is one is counted as such and its target's bytes
// never reach DEST; an index that is one is not read at all.
TEST(WinINetCache, ALinkInTheCacheFolderIsRefused) {
  struct link_case {
    const char* what;
    const char* linked;  // below the cache folder
    bool read;           // the index is read at all
  };
  const link_case cases[] = {
      {"body file", "ABCD1234/a[1].html", true},
      {"cache folder", "ABCD1234", true},
      {"index", "index.dat", false},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::ie_index ix;
    ix.records = {rec("http://h/a.html", "a[1].html", 0, html),
                  rec("http://h/b.html", "b[1].html", 1, html)};
    ix.write(tmp.path() + "/cache", {{0, "<p>outside</p>"}, {1, "<p>b</p>"}});
    // The linked file or folder moves out of the cache; a link takes its place.
    const std::string inside = tmp.path() + "/cache/" + c.linked;
    const std::string outside = tmp.path() + "/outside";
    std::filesystem::rename(inside, outside);
    std::filesystem::create_symlink(outside, inside);
    imported got = import_index(tmp.path() + "/cache/index.dat", tmp.path() + "/dest");
    ASSERT_EQ(got.ok, c.read) << got.message;
    if (!c.read) {
      EXPECT_NE(got.message.find("symbolic link"), std::string::npos) << got.message;
      EXPECT_EQ(got.s.entries, 0u);
      continue;
    }
    EXPECT_EQ(got.s.pages, 1u);
    EXPECT_EQ(count(got.s, left_out::not_a_file), 1u);
    EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "<p>b</p>");
    EXPECT_FALSE(testing::host_file_exists(got.dest + "/2/000000"));
    EXPECT_TRUE(said(got, "http://h/a.html")) << (got.warnings.empty() ? "" : got.warnings[0]);
    EXPECT_TRUE(said(got, "symbolic link"));
  }
}

TEST(WinINetCache, PlainCacheNames) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "..\\..\\x"})
    EXPECT_FALSE(plain_cache_name(bad)) << bad;
  for (const char* good : {"index[1].html", "ABCD1234", "a..b", "...x"})
    EXPECT_TRUE(plain_cache_name(good)) << good;
}

TEST(WinINetCache, FiletimeToUnix) {
  EXPECT_EQ(filetime_to_unix(lfix::filetime_of(1100000000)), 1100000000);
  EXPECT_EQ(filetime_to_unix(0), 0);
  EXPECT_EQ(filetime_to_unix(lfix::filetime_of(0)), 0);
  EXPECT_EQ(filetime_to_unix(1), 0);  // 1601
}

}  // namespace
}  // namespace tarnwick
