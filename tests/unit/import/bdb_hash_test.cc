// The hash file reader against files the Berkeley DB 1.85 library wrote
// (checked pair by pair against db_dump185), and against damaged files made
// by hand.
#include "import/bdb_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "netscape_fixture.h"
#include "test_support.h"

namespace tarnwick {
namespace {

using nsfix::pair;

// The stream is opened in binary mode so that no byte is translated. A path that cannot be opened
// yields an empty string, not an error, so a missing file shows up only when the reader is given
// no bytes.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Pairs and problems each keep the order in which the walk reported them, but in separate lists,
// so a test cannot tell from them which problem came between which pairs.
struct walk_result {
  bool opened = false;
  std::string open_message;
  std::vector<pair> pairs;
  std::vector<std::string> problems;
};

walk_result walk_bytes(const std::string& bytes) {
  walk_result r;
  outcome<hash_db> db = open_hash_db(memory_db_bytes(bytes));
  r.opened = db.ok();
  r.open_message = db.error().message();
  if (!r.opened) return r;
  pair_visitor v;
  // The key and value arrive as views and are copied into strings here, so the results stay valid
  // after db is gone.
  v.pair = [&](std::string_view k, std::string_view d) { r.pairs.emplace_back(k, d); };
  v.problem = [&](const std::string& m) { r.problems.push_back(m); };
  walk_pairs(*db, v);
  return r;
}

// Many small pairs, and keys and values too big for a page of any size
// tested, so that they run over chains of overflow pages.
std::vector<pair> mixed_pairs() {
  std::vector<pair> p;
  // Value lengths run from 0 to 89 and start over, so keys 0, 90, 180 and 270 have empty values
  // among their full neighbours.
  for (int i = 0; i < 300; ++i)
    p.emplace_back("key-" + std::to_string(i), std::string(static_cast<std::size_t>(i % 90), 'v'));
  p.emplace_back(std::string(9000, 'K'), "small value of a big key");
  p.emplace_back("small key of a big value", std::string(12000, 'V'));
  std::string big_key, big_value;
  // The key repeats every 251 bytes, a prime, so a piece lost or shifted by a power of two changes
  // the bytes. In the value, 7 and 256 share no factor, so every byte value occurs, NUL among
  // them.
  for (int i = 0; i < 7000; ++i) big_key += static_cast<char>(i % 251);
  for (int i = 0; i < 20000; ++i) big_value += static_cast<char>((i * 7) % 256);
  p.emplace_back(big_key, big_value);
  p.emplace_back("empty value", "");
  return p;
}

struct layout {
  int lorder;
  unsigned page_size;
};

class LibraryFiles : public ::testing::TestWithParam<layout> {};

TEST_P(LibraryFiles, EveryPairAsDbDump185GivesItInItsOrder) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  testing::scoped_temp_dir dir;
  const std::string path = dir.path() + "/index.db";
  const std::vector<pair> input = mixed_pairs();
  ASSERT_EQ("", nsfix::write_index(path, input, GetParam().lorder, GetParam().page_size));

  walk_result got = walk_bytes(read_file(path));
  ASSERT_TRUE(got.opened) << got.open_message;
  // The message after << is built only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(got.problems.empty()) << got.problems.front();

  std::vector<pair> oracle;
  ASSERT_TRUE(nsfix::dump185(path, oracle));
  ASSERT_EQ(oracle.size(), got.pairs.size());
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    EXPECT_EQ(oracle[i].first, got.pairs[i].first);
    EXPECT_EQ(oracle[i].second, got.pairs[i].second);
  }
  // The order of the walk is that of the file and not of the input, so both sides are sorted
  // first. This catches a pair that the reader and the dump tool would both miss.
  std::vector<pair> want = input, have = got.pairs;
  std::sort(want.begin(), want.end());
  std::sort(have.begin(), have.end());
  EXPECT_TRUE(want == have);
}

TEST_P(LibraryFiles, NetscapeEntriesAsDbDump185GivesThem) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  std::vector<nsfix::entry> entries;
  for (int version : {3, 5}) {
    for (int i = 0; i < 40; ++i) {
      nsfix::entry e;
      e.url = "http://host/v" + std::to_string(version) + "/" + std::to_string(i) + ".html";
      e.rec.version = version;
      e.rec.filename = "cache" + std::to_string(i);
      e.post = i % 13 == 0;
      e.rec.incomplete = i % 7 == 0;
      // Every fifth entry carries 2500 bytes of each field, 5000 together. That is more than the
      // largest page tested, 4096, so these records need overflow pages at every page size.
      e.rec.certificate = i % 5 == 0 ? std::string(2500, 'c') : "";
      e.rec.sec_info = i % 5 == 0 ? std::string(2500, 's') : "";
      if (i == 3) e.raw_value = nsfix::record_bytes(e.rec).substr(0, 30);  // cut short
      entries.push_back(e);
    }
  }
  testing::scoped_temp_dir dir;
  const std::string path = dir.path() + "/fat.db";
  ASSERT_EQ("", nsfix::write_index(path, nsfix::pairs_of(entries), GetParam().lorder,
                                   GetParam().page_size));
  walk_result got = walk_bytes(read_file(path));
  ASSERT_TRUE(got.opened) << got.open_message;
  std::vector<pair> oracle;
  ASSERT_TRUE(nsfix::dump185(path, oracle));
  // The loops above make 2 * 40 = 80 entries; the other two pairs come from the fixture.
  EXPECT_EQ(82u, got.pairs.size());
  EXPECT_TRUE(oracle == got.pairs);
}

TEST(HashWalkLibrary, APairAboveTheBoundIsPassedOverAndTheRestRead) {
  if (!nsfix::have_writer()) GTEST_SKIP() << "libdb1-compat not found";
  testing::scoped_temp_dir dir;
  const std::string path = dir.path() + "/index.db";
  std::vector<pair> input;
  for (int i = 0; i < 50; ++i) input.emplace_back("k" + std::to_string(i), "v");
  // The value alone is already above the bound, so the result does not depend on whether the key's
  // 4 bytes are counted.
  input.emplace_back("huge", std::string(max_pair_size + 10, 'h'));
  ASSERT_EQ("", nsfix::write_index(path, input, 1234, 4096));
  walk_result got = walk_bytes(read_file(path));
  ASSERT_TRUE(got.opened);
  EXPECT_EQ(50u, got.pairs.size());
  ASSERT_EQ(1u, got.problems.size());
  EXPECT_NE(std::string::npos, got.problems[0].find("passed over")) << got.problems[0];
}

INSTANTIATE_TEST_SUITE_P(ByteOrdersAndPageSizes, LibraryFiles,
                         ::testing::Values(layout{1234, 512}, layout{4321, 512}, layout{1234, 4096},
                                           layout{4321, 4096}, layout{4321, 256}),
                         [](const ::testing::TestParamInfo<layout>& i) {
                           // Test names must be unique and may hold no punctuation, so byte order
                           // and page size are simply joined, as in little512 or big4096. A new
                           // layout needs a pair of its own.
                           return std::string(i.param.lorder == 1234 ? "little" : "big") +
                                  std::to_string(i.param.page_size);
                         });

// ---------------------------------------------------------------------------
// Files made by hand: a header page and pages laid out word by word.

constexpr std::uint32_t small_page = 512;

// Writes the highest byte first, so 0x12345678 becomes 12 34 56 78. The header's fields are stored
// this way whatever its lorder field says; lorder governs only the words within the pages.
void put_be32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The defaults describe a sound file, so a test sets only what it is about. bsize and bshift
// belong together (512 is 1 << 9), and max_bucket is the highest bucket number, not a count: 0
// means one bucket.
struct handmade {
  std::uint32_t magic = hash_magic;
  std::uint32_t version = hash_version;
  std::uint32_t lorder = lorder_little_endian;
  std::uint32_t bsize = small_page;
  std::uint32_t bshift = 9;
  std::uint32_t max_bucket = 0;
  std::vector<std::string> pages;  // after the header page
};

std::string header_page(const handmade& h) {
  // The header fills one whole page, so that bucket 0 starts at page 1, but is never shorter than
  // the header itself. Fields not set below stay zero.
  std::string s(h.bsize < hash_header_size ? hash_header_size : h.bsize, '\0');
  put_be32(s, 0, h.magic);
  put_be32(s, 4, h.version);
  put_be32(s, 8, h.lorder);
  put_be32(s, 12, h.bsize);
  put_be32(s, 16, h.bshift);
  put_be32(s, 40, h.max_bucket);
  put_be32(s, 60, 1);  // hdrpages
  return s;
}

std::string file_of(const handmade& h) {
  std::string s = header_page(h);
  for (const std::string& p : h.pages) s += p;
  return s;
}

// A page of plain pairs, then perhaps a link to an overflow page.
std::string page_of(const std::vector<pair>& pairs, int overflow_addr = -1, bool big = false,
                    std::uint32_t bsize = small_page) {
  // Words grow from the front of the page while keys and values fill it from the back, each key
  // just above its value. The pair a, 1 on a 512-byte page puts the key at 511 and the value at
  // 510, giving the words 2, 511, 510, then 500 bytes free and the offset 510. The caller must
  // pass pairs that fit together with their words.
  std::vector<std::uint16_t> words{0};
  std::string page(bsize, '\0');
  std::size_t top = bsize;
  for (const pair& p : pairs) {
    top -= p.first.size();
    page.replace(top, p.first.size(), p.first);
    words.push_back(static_cast<std::uint16_t>(top));
    top -= p.second.size();
    page.replace(top, p.second.size(), p.second);
    words.push_back(static_cast<std::uint16_t>(top));
  }
  if (overflow_addr >= 0) {
    // The 0 in the second place is what marks these two words as a link and not as the offsets of
    // a pair.
    words.push_back(static_cast<std::uint16_t>(overflow_addr));
    words.push_back(0);
  }
  // The count is taken before the free space and its offset are appended, because it covers only
  // the offset and link words: 2 for one pair, 4 for one pair and a link.
  words[0] = static_cast<std::uint16_t>(words.size() - 1);
  words.push_back(static_cast<std::uint16_t>(top - (words.size() + 2) * 2));  // free space
  words.push_back(static_cast<std::uint16_t>(top));
  for (std::size_t i = 0; i < words.size(); ++i) {
    page[2 * i] = static_cast<char>(big ? words[i] >> 8 : words[i] & 0xFF);
    page[2 * i + 1] = static_cast<char>(big ? words[i] & 0xFF : words[i] >> 8);
  }
  return page;
}

TEST(HashHeader, RefusedFilesSayWhy) {
  struct row {
    const char* name;
    handmade h;
    std::size_t cut;  // keep only this many bytes (0: all)
    const char* says;
  };
  handmade base;
  base.pages = {page_of({})};
  // Each row changes its own copy of the sound base file, so a refusal can come only from that one
  // change.
  auto with = [&](auto change) {
    handmade h = base;
    change(h);
    return h;
  };
  const row rows[] = {
      {"too short", base, 100, "too short"},
      {"other magic", with([](handmade& h) { h.magic = 0x12345678; }), 0, "not a Berkeley DB hash"},
      {"btree", with([](handmade& h) { h.magic = 0x053162; }), 0, "btree"},
      {"version 3", with([](handmade& h) { h.version = 3; }), 0, "version 3"},
      {"byte order", with([](handmade& h) { h.lorder = 999; }), 0, "byte order 999"},
      {"huge page", with([](handmade& h) {
         // Size and shift agree here, so the refusal must come from the size itself and not from a
         // mismatch of the two.
         h.bsize = 1u << 30;
         h.bshift = 30;
       }),
       0, "page size"},
      {"odd page", with([](handmade& h) { h.bsize = 600; }), 0, "page size"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string bytes = file_of(r.h);
    if (r.cut) bytes.resize(r.cut);
    walk_result got = walk_bytes(bytes);
    EXPECT_FALSE(got.opened);
    EXPECT_NE(std::string::npos, got.open_message.find(r.says)) << got.open_message;
  }
}

TEST(HashWalk, PlainPairsInEitherByteOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian pages" : "little-endian pages");
    handmade h;
    h.lorder = big ? lorder_big_endian : lorder_little_endian;
    h.pages = {page_of({{"alpha", "1"}, {"beta", "22"}}, -1, big)};
    walk_result got = walk_bytes(file_of(h));
    ASSERT_TRUE(got.opened) << got.open_message;
    EXPECT_EQ((std::vector<pair>{{"alpha", "1"}, {"beta", "22"}}), got.pairs);
    EXPECT_TRUE(got.problems.empty());
  }
}

TEST(HashWalk, CycleInAnOverflowChainEndsThatChainOnly) {
  handmade h;
  h.max_bucket = 1;
  // Overflow address 2 is page 1 + 2 = 3 (no spares): bucket 0 (page 1)
  // links to page 3, which links to itself.
  h.pages = {page_of({{"a", "1"}}, 2), page_of({{"b", "2"}}), page_of({{"c", "3"}}, 2)};
  walk_result got = walk_bytes(file_of(h));
  ASSERT_TRUE(got.opened);
  // The chain of bucket 0 is followed to its end before bucket 1 is read, hence c before b. Page 3
  // gives its pair once, and the second visit is reported instead of read.
  EXPECT_EQ((std::vector<pair>{{"a", "1"}, {"c", "3"}, {"b", "2"}}), got.pairs);
  ASSERT_EQ(1u, got.problems.size());
  EXPECT_NE(std::string::npos, got.problems[0].find("cycle")) << got.problems[0];
}

TEST(HashWalk, DamagedPagesAreReportedAndLaterBucketsStillRead) {
  handmade h;
  h.max_bucket = 3;
  std::string wild = page_of({{"x", "y"}});
  // The words are little-endian, so these two bytes make the first offset 0xFFF0, or 65520, on a
  // page of 512 bytes.
  wild[2] = static_cast<char>(0xF0);  // the key's offset lies past the page
  wild[3] = static_cast<char>(0xFF);
  std::string odd_table = page_of({});
  odd_table[0] = 3;  // an odd number of offsets
  // One page for each of the buckets 0 to 3. Overflow address 40 would be page 41 by the rule in
  // the test above, and the file ends with page 4; the pair on the page that holds the link is
  // still given.
  h.pages = {wild, page_of({{"kept", "1"}}, 40), odd_table, page_of({{"last", "2"}})};
  walk_result got = walk_bytes(file_of(h));
  ASSERT_TRUE(got.opened);
  EXPECT_EQ((std::vector<pair>{{"kept", "1"}, {"last", "2"}}), got.pairs);
  ASSERT_EQ(3u, got.problems.size());
  EXPECT_NE(std::string::npos, got.problems[0].find("bucket 0")) << got.problems[0];
  EXPECT_NE(std::string::npos, got.problems[1].find("outside the file")) << got.problems[1];
  EXPECT_NE(std::string::npos, got.problems[2].find("bucket 2")) << got.problems[2];
}

TEST(HashWalk, HugeBucketCountOnASmallFileEndsAtTheFile) {
  handmade h;
  // More than two thousand million buckets are claimed and one page exists. The walk has to stop
  // where the file does, or this test would hardly end.
  h.max_bucket = 0x7FFFFFFF;
  h.pages = {page_of({{"only", "1"}})};
  walk_result got = walk_bytes(file_of(h));
  ASSERT_TRUE(got.opened);
  EXPECT_EQ((std::vector<pair>{{"only", "1"}}), got.pairs);
}

}  // namespace
}  // namespace tarnwick
