// The Mozilla disk cache reader on caches built from the browser's own
// layout: every block file and a separate file, both byte orders, both map
// layouts, the key forms, a dirty map, and lying locations and sizes.
#include "import/mozilla_v1_cache.h"

#include <gtest/gtest.h>

#include <array>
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

imported import_cache(const std::string& dir, const std::string& dest) {
  imported got;
  cache_folder cache;
  EXPECT_TRUE(open_cache_folder(dir, cache));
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
  const status read = read_mozilla_cache(dir, got.s, sink);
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

lfix::moz_entry entry(const std::string& key, const std::string& head, const std::string& body,
                      int data_file, int meta_file, std::uint32_t hash) {
  lfix::moz_entry e;
  e.key = key;
  e.head = head;
  e.body = body;
  e.data_file = data_file;
  e.meta_file = meta_file;
  e.hash = hash;
  return e;
}

const std::string html = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";

struct layout_case {
  const char* what;
  bool little;
  bool fixed;
  std::uint32_t version;
};

const layout_case layouts[] = {
    {"Firefox 4 to 31, big-endian", false, false, 0x00010013},
    {"Firefox 4 to 31, little-endian", true, false, 0x00010013},
    {"Firefox 3 (bitmaps of 4096 bytes)", false, false, 0x0001000C},
    {"the older fixed map", false, true, 0x00010008},
};

// Bodies in every block file and a separate file, metadata in blocks and
// in a separate file, and every key form and reason.
TEST(MozillaCache, EveryPlaceAndEveryReason) {
  for (const layout_case& l : layouts) {
    SCOPED_TRACE(l.what);
    scoped_temp_dir tmp;
    lfix::moz_cache c;
    c.little = l.little;
    c.fixed = l.fixed;
    c.version = l.version;
    const std::string gif = std::string("GIF89a\0\xff\x02", 9);
    const std::string big(20000, 'b');  // too big for four 4 KiB blocks
    c.entries = {
        entry("HTTP:http://h/a.html", html, "<p>a</p>", 1, 1, 0x10000001),
        entry("HTTP:http://h/logo.gif", "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n", gif, 2, 2,
              0x20000002),
        entry("HTTP:http://h/mid.html", html, std::string(3000, 'm'), 3, 1, 0x30000003),
        entry("HTTP:http://h/big.html", html, big, 0, 0, 0xABCDEF04),
        entry(":http://h/colon.txt", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "colon", 1,
              1, 0x10000005),
        entry("HTTP:http://h/z.html",
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n",
              bfix::gzip_of("<p>unzipped</p>"), 1, 1, 0x10000006),
        entry("HTTP:id=4f&uri=http://h/form", html, "<p>answer</p>", 1, 1, 0x10000007),
        entry("HTTP:http://h/gone.html", "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n",
              "no", 1, 1, 0x10000008),
        entry("HTTP:http://h/s.css", "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n", "p{}", 1, 1,
              0x10000009),
        entry("HTTP:http://h/cut.html",
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 500\r\n", "cut", 1, 1,
              0x1000000A),
        entry("wyciwyg:http://h/w.html", html, "w", 1, 1, 0x1000000B),
        entry("HTTP:http://h/posted.html", html, "p", 1, 1, 0x1000000C),
        entry("HTTP:anon&uri=http://h/anon.html", html, "<p>anon</p>", 1, 1, 0x1000000D),
    };
    c.entries[11].method = "POST";
    c.write(tmp.path() + "/Cache");
    imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
    ASSERT_TRUE(got.ok) << got.message;
    const import_summary& s = got.s;
    EXPECT_EQ(s.entries, c.entries.size());
    EXPECT_EQ(s.pages, 6u);
    EXPECT_EQ(s.images, 1u);
    EXPECT_EQ(count(s, left_out::form_answer), 2u);
    EXPECT_EQ(count(s, left_out::not_ok_answer), 1u);
    EXPECT_EQ(count(s, left_out::not_page_or_image), 2u);  // the style sheet, another client
    EXPECT_EQ(count(s, left_out::incomplete), 1u);
    EXPECT_EQ(count(s, left_out::damaged_entry), 0u);
    EXPECT_TRUE(got.warnings.empty()) << got.warnings[0];
    // The map's buckets give the order: by hash mod 32, then as stored.
    std::vector<std::pair<std::string, std::string>> want = {
        {"http://h/a.html", "<p>a</p>"},
        {"http://h/logo.gif", gif},
        {"http://h/mid.html", std::string(3000, 'm')},
        {"http://h/big.html", big},
        {"http://h/colon.txt", "colon"},
        {"http://h/z.html", "<p>unzipped</p>"},
        {"http://h/anon.html", "<p>anon</p>"},
    };
    for (const auto& [url, body] : want) {
      std::size_t at = got.table.find(" " + url + " ");
      ASSERT_NE(at, std::string::npos) << url << "\n" << got.table;
      std::size_t line = got.table.rfind("\r\n", at) + 2;
      std::string n = got.table.substr(line, got.table.find(' ', line) - line);
      EXPECT_EQ(read_host_file(got.dest + "/" + body_name(std::stoul(n))), body) << url;
      // The size and the cache's date of the response: its last fetch,
      // which the entries here hold 5 s after they were written.
      EXPECT_EQ(got.table.substr(line, at - line)
                    .find(n + " " + std::to_string(body.size()) + " 1200000005 "),
                0u)
          << url;
    }
  }
}

TEST(MozillaCache, ADirtyMapIsReadAndSaid) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  c.dirty = true;
  c.entries = {entry("HTTP:http://h/a.html", html, "a", 1, 1, 1)};
  c.write(tmp.path() + "/Cache");
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_TRUE(said(got, "did not close this cache cleanly"));
}

// Lying locations and sizes: each makes its entry a damaged one, said, and
// the entry beside it is still read.
TEST(MozillaCache, LyingLocationsAndSizes) {
  struct lie {
    const char* what;
    void (*apply)(lfix::moz_entry&);
    const char* said;
  };
  const lie lies[] = {
      {"data blocks the bitmap says are free", [](lfix::moz_entry& e) { e.mark_blocks = false; },
       "says are free"},
      {"data past the block file's end",
       [](lfix::moz_entry& e) { e.data_loc = 0x92000000u | 0x00FFFF00u; }, "says are free"},
      {"data in a run across a bitmap word",
       [](lfix::moz_entry& e) { e.data_loc = 0x93000000u | 30; }, "says are free"},
      {"data size beyond its blocks", [](lfix::moz_entry& e) { e.data_loc = 0x90000000u | 0; },
       "do not fit the 1 blocks"},
      {"reserved bits", [](lfix::moz_entry& e) { e.data_loc = 0xC0000000u; },
       "uses bits no location has"},
      {"no data location", [](lfix::moz_entry& e) { e.data_loc = 0; }, "has no location"},
      {"an entry of another version", [](lfix::moz_entry& e) { e.entry_version = 0x00020001; },
       "its metadata entry is of version 00020001"},
      {"a key size past the entry", [](lfix::moz_entry& e) { e.key_size = 100000; },
       "run past its metadata entry"},
      {"a key of no string", [](lfix::moz_entry& e) { e.key_size = 3; }, "its key is not a string"},
  };
  for (const lie& l : lies) {
    SCOPED_TRACE(l.what);
    scoped_temp_dir tmp;
    lfix::moz_cache c;
    lfix::moz_entry liar = entry("HTTP:http://h/lie.html", html, std::string(600, 'l'), 1, 1, 0x21);
    l.apply(liar);
    c.entries = {liar, entry("HTTP:http://h/b.html", html, "b", 1, 1, 0x22)};
    c.write(tmp.path() + "/Cache");
    imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(count(got.s, left_out::damaged_entry), 1u);
    EXPECT_EQ(got.s.pages, 1u);
    EXPECT_TRUE(said(got, l.said)) << (got.warnings.empty() ? "" : got.warnings[0]);
  }
}

// A separate data file that is missing, or shorter than the entry's data
// size: the entry is counted as such, said, and no body is written for it.
TEST(MozillaCache, SeparateDataFilesMissingOrShort) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  c.entries = {entry("HTTP:http://h/gone.html", html, "<p>gone</p>", 0, 1, 0x71),
               entry("HTTP:http://h/short.html", html, "<p>short</p>", 0, 1, 0x72),
               entry("HTTP:http://h/b.html", html, "b", 0, 1, 0x73)};
  c.write(tmp.path() + "/Cache");
  std::filesystem::remove(tmp.path() + "/Cache/" + lfix::moz_cache::separate(0x71, false, 1));
  std::filesystem::resize_file(tmp.path() + "/Cache/" + lfix::moz_cache::separate(0x72, false, 1),
                               4);
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(count(got.s, left_out::missing_file), 1u);
  EXPECT_EQ(count(got.s, left_out::incomplete), 1u);
  EXPECT_TRUE(said(got, "http://h/gone.html: its cached file"));
  EXPECT_TRUE(said(got, "holds 4 of its 12 bytes"));
  EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "b");
  EXPECT_FALSE(testing::host_file_exists(got.dest + "/2/000000"));
}

// The older caches keep their separate files in the cache folder itself.
TEST(MozillaCache, FlatSeparateFiles) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  c.fixed = true;
  c.version = 0x00010008;
  c.entries = {entry("HTTP:http://h/a.html", html, "<p>flat</p>", 0, 0, 0xABCDEF12)};
  c.write(tmp.path() + "/Cache");
  for (bool meta : {false, true}) {
    const std::string nested = lfix::moz_cache::separate(0xABCDEF12, meta, 1);
    std::filesystem::rename(tmp.path() + "/Cache/" + nested,
                            tmp.path() + "/Cache/ABCDEF12" + (meta ? "m01" : "d01"));
  }
  std::filesystem::remove_all(tmp.path() + "/Cache/A");
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(read_host_file(got.dest + "/1/000000"), "<p>flat</p>");
}

// Block files shorter than their bitmap or than the blocks a location
// names: the entry is a damaged one, said, and nothing past the file is read.
TEST(MozillaCache, BlockFilesCutShort) {
  struct cut_case {
    const char* what;
    const char* file;
    std::uintmax_t size;
    const char* said;
  };
  const cut_case cases[] = {
      {"bitmap cut short", "_CACHE_002_", 100, "_CACHE_002_ is too short for its bitmap"},
      {"blocks past the end", "_CACHE_002_", 4096 + 300, "lies past the end of"},
  };
  for (const cut_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::moz_cache m;
    m.entries = {entry("HTTP:http://h/cut.html", html, std::string(2000, 'c'), 2, 3, 0x51),
                 entry("HTTP:http://h/b.html", html, "b", 1, 1, 0x52)};
    m.write(tmp.path() + "/Cache");
    std::filesystem::resize_file(tmp.path() + "/Cache/" + c.file, c.size);
    imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
    ASSERT_TRUE(got.ok) << got.message;
    EXPECT_EQ(count(got.s, left_out::damaged_entry), 1u);
    EXPECT_EQ(got.s.pages, 1u);
    EXPECT_TRUE(said(got, c.said)) << (got.warnings.empty() ? "" : got.warnings[0]);
  }
}

// A bucket that says it holds more records than it has room for is read to
// its end, and said.
TEST(MozillaCache, BucketUsageBeyondTheBucket) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  c.bucket_usage_0 = 1000;
  c.entries = {entry("HTTP:http://h/a.html", html, "a", 1, 1, 0x40)};
  c.write(tmp.path() + "/Cache");
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 512u / 32);  // every record of bucket 0, the empty ones damaged
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_TRUE(said(got, "bucket 0 says it holds 1000 records, of room for 16"));
}

// A map that repeats a hash: the second record is a damaged entry.
TEST(MozillaCache, ARepeatedHash) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  c.entries = {entry("HTTP:http://h/a.html", html, "a", 1, 1, 0x61),
               entry("HTTP:http://h/b.html", html, "b", 1, 1, 0x61)};
  c.write(tmp.path() + "/Cache");
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 2u);
  EXPECT_EQ(got.s.pages, 1u);
  EXPECT_EQ(count(got.s, left_out::damaged_entry), 1u);
  EXPECT_TRUE(said(got, "a second record of hash 00000061"));
}

// A URL kept in several entries is written once, in the place of its first
// record, from its newest copy; of copies of equal time, the first. (The
// hashes share bucket 0, so the map holds them in this order.)
TEST(MozillaCache, TheNewestCopyOfAURLWins) {
  scoped_temp_dir tmp;
  lfix::moz_cache c;
  struct copy {
    const char* url;
    std::uint32_t modified;
    const char* body;
    int file;  // where its data and metadata lie: 0 a separate file, 1 a block file
  };
  const copy copies[] = {
      {"http://h/x.html", 1200000100, "x first", 1},  {"http://h/y.html", 1200000200, "y only", 0},
      {"http://h/x.html", 1200000300, "x newest", 0}, {"http://h/x.html", 1200000150, "x older", 1},
      {"http://h/z.html", 1200000500, "z first", 1},  {"http://h/z.html", 1200000500, "z tie", 1},
  };
  std::uint32_t hash = 0;
  for (const copy& k : copies) {
    hash += 0x100;
    c.entries.push_back(entry(std::string("HTTP:") + k.url, html, k.body, k.file, k.file, hash));
    c.entries.back().modified = k.modified;
  }
  c.write(tmp.path() + "/Cache");
  imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.s.entries, 6u);
  EXPECT_EQ(got.s.pages, 3u);
  EXPECT_EQ(count(got.s, left_out::older_copy), 3u);
  EXPECT_EQ(got.s.newest, 1200000500);
  EXPECT_TRUE(got.warnings.empty()) << got.warnings[0];
  // Dated by the last fetch, 5 s after each was written.
  const std::vector<std::array<std::string, 3>> want = {
      {"http://h/x.html", "x newest", "1200000305"},
      {"http://h/y.html", "y only", "1200000205"},
      {"http://h/z.html", "z first", "1200000505"}};
  std::vector<std::array<std::string, 3>> rows;
  std::size_t at = got.table.find("\r\n");
  while (at != std::string::npos && at + 2 < got.table.size()) {
    const std::size_t begin = at + 2;
    at = got.table.find("\r\n", begin);
    std::istringstream words(got.table.substr(begin, at - begin));
    std::string n, size, date, file, url;
    words >> n >> size >> date >> file >> url;
    rows.push_back({url, read_host_file(file), date});
  }
  EXPECT_EQ(rows, want) << got.table;
}

TEST(MozillaCache, MapsThatAreRefused) {
  struct map_case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string v1(20, '\0');
  v1[1] = 1;  // version 1.0 big-endian, then a record count of 0
  const map_case cases[] = {
      {"too short", std::string(10, '\0'), "too short for its header"},
      {"another version", std::string(300, '\x07'), "is not one of this cache format"},
      {"a size that fits no layout", v1 + std::string(500, '\0'), "fits neither map layout"},
  };
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::write_file(tmp.path() + "/Cache/_CACHE_MAP_", c.bytes);
    imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
    EXPECT_FALSE(got.ok);
    EXPECT_NE(got.message.find(c.message), std::string::npos) << got.message;
  }
}

TEST(MozillaCache, KeyForms) {
  struct key_case {
    const char* key;
    mozilla_key_kind kind;
    const char* url;
  };
  const key_case cases[] = {
      {"HTTP:http://h/a", mozilla_key_kind::http, "http://h/a"},
      {":http://h/a", mozilla_key_kind::http, "http://h/a"},
      {"HTTP:anon&uri=http://h/a", mozilla_key_kind::http, "http://h/a"},
      {"HTTP:id=1a&uri=http://h/f", mozilla_key_kind::form, "http://h/f"},
      {"HTTP:anon&id=2&uri=http://h/f", mozilla_key_kind::form, "http://h/f"},
      {"HTTP:uri=http://h/a", mozilla_key_kind::http, "http://h/a"},
      {"wyciwyg:http://h/a", mozilla_key_kind::other, ""},
      {"no colon", mozilla_key_kind::other, ""},
      {"HTTP:", mozilla_key_kind::other, ""},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string url;
    EXPECT_EQ(mozilla_key_url(c.key, url), c.kind);
    if (c.kind != mozilla_key_kind::other) {
      EXPECT_EQ(url, c.url);
    }
  }
}

TEST(MozillaCache, LocationsAndNames) {
  mozilla_location l = parse_mozilla_location(0xB2000123u);
  EXPECT_TRUE(l.used);
  EXPECT_EQ(l.file, 3u);
  EXPECT_EQ(l.blocks, 3u);
  EXPECT_EQ(l.start, 0x123u);
  EXPECT_FALSE(parse_mozilla_location(0x30000000u).used);
  EXPECT_EQ(mozilla_separate_name(0xABCDEF01u, false, 2, true), "A/BC/DEF01d02");
  EXPECT_EQ(mozilla_separate_name(0xABCDEF01u, true, 0x1F, false), "ABCDEF01m1F");
  EXPECT_EQ(mozilla_block_size(1), 256u);
  EXPECT_EQ(mozilla_block_size(3), 4096u);
  EXPECT_EQ(mozilla_bitmap_bytes(1, 0x00010013), 16384u);
  EXPECT_EQ(mozilla_bitmap_bytes(3, 0x00010013), 1024u);
  EXPECT_EQ(mozilla_bitmap_bytes(3, 0x0001000C), 4096u);
}

// A symbolic link anywhere in the cache folder is not followed: a separate
// file, a hash folder or a block file that is one is counted as such, and
// its target's bytes never reach DEST; a map that is one is not read.
TEST(MozillaCache, ALinkInTheCacheFolderIsRefused) {
  struct link_case {
    const char* what;
    std::string linked;  // below the cache folder
    const char* gone;    // the page left out; "" when the map is not read
  };
  const link_case cases[] = {
      {"separate data file", lfix::moz_cache::separate(0x10000071, false, 1), "http://h/d.html"},
      {"separate metadata file", lfix::moz_cache::separate(0x20000072, true, 1), "http://h/m.html"},
      {"hash folder", "1", "http://h/d.html"},
      {"block file", "_CACHE_003_", "http://h/k.html"},
      {"map", "_CACHE_MAP_", ""},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.what);
    scoped_temp_dir tmp;
    lfix::moz_cache m;
    // Each case links the one place of one entry; the last entry lies in a
    // block file of its own and is always read.
    m.entries = {entry("HTTP:http://h/d.html", html, "<p>out d</p>", 0, 1, 0x10000071),
                 entry("HTTP:http://h/m.html", html, "<p>out m</p>", 2, 0, 0x20000072),
                 entry("HTTP:http://h/k.html", html, std::string(3000, 'k'), 3, 3, 0x30000073),
                 entry("HTTP:http://h/ok.html", html, "<p>ok</p>", 1, 1, 0x40000074)};
    m.write(tmp.path() + "/Cache");
    const std::string inside = tmp.path() + "/Cache/" + c.linked;
    const std::string outside = tmp.path() + "/outside";
    std::filesystem::rename(inside, outside);
    std::filesystem::create_symlink(outside, inside);
    imported got = import_cache(tmp.path() + "/Cache", tmp.path() + "/dest");
    const std::string gone = c.gone;
    ASSERT_EQ(got.ok, !gone.empty()) << got.message;
    if (gone.empty()) {
      EXPECT_NE(got.message.find("symbolic link"), std::string::npos) << got.message;
      EXPECT_EQ(got.s.entries, 0u);
      continue;
    }
    EXPECT_EQ(got.s.pages, 3u);
    EXPECT_EQ(count(got.s, left_out::not_a_file), 1u);
    EXPECT_TRUE(said(got, "symbolic link")) << (got.warnings.empty() ? "" : got.warnings[0]);
    for (const char* url :
         {"http://h/d.html", "http://h/m.html", "http://h/k.html", "http://h/ok.html"})
      EXPECT_EQ(got.table.find(std::string(" ") + url + " ") == std::string::npos, url == gone)
          << url << "\n"
          << got.table;
    EXPECT_FALSE(testing::host_file_exists(got.dest + "/4/000000"));
  }
}

}  // namespace
}  // namespace tarnwick
