/*
 * Checks the reader of Chromium's block file cache, first by itself and then through the importer
 * up to the files it writes. Most tests build a cache in memory with the bfix fixture, often
 * damage it at the address that add() returned, and then walk it through an opener that looks
 * files up in that cache. The hash given to an entry selects its bucket, and buckets are walked in
 * rising order, so ascending hashes fix the order in which results are compared. Damage is
 * expected to cost the entries it touches while the walk goes on; only an unusable index fails the
 * walk as a whole. The last tests write the same files to a temporary folder and run the whole
 * import on it.
 */
#include "import/blockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blockfile_entries.h"
#include "import/blockfile_cache.h"
#include "import/run_import.h"
#include "status_check.h"
#include "store/optimisations.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using bfix::bf_entry;
using bfix::blockfile_cache;

// The cache is held by reference, so it must outlive the opener. Names are looked up at each call,
// which lets a test change or erase files after the opener is made and have the next opening see
// it. A name not in the map is a failure, as a missing file would be.
blockfile_opener memory_opener(const blockfile_cache& c) {
  return [&c](const std::string& name) -> outcome<std::shared_ptr<const entry_file>> {
    auto it = c.files.find(name);
    if (it == c.files.end()) return status::failure("missing");
    return std::shared_ptr<const entry_file>(
        std::make_shared<entry_file>(memory_entry_file(it->second)));
  };
}

struct walked {
  bool ok = false;
  std::string message;
  std::vector<blockfile_entry> entries;
  std::vector<std::string> damage;  // "key|what"
  blockfile_walk walk;
};

walked walk(const blockfile_cache& c) {
  walked w;
  // From here on this name hides the struct of the same name within the function, which is why w
  // is declared first. Entries and damage are gathered through the callbacks even when the walk
  // ends in failure.
  const status walked = walk_blockfile(
      memory_opener(c), [&](const blockfile_entry& e) { w.entries.push_back(e); },
      [&](const std::string& key, const std::string& what) {
        w.damage.push_back(key + "|" + what);
      },
      w.walk);
  w.ok = walked.ok();
  w.message = walked.message();
  return w;
}

// An entry carries the place of its body, not the bytes, so they are cut out of the named file
// here. A file name that the cache does not hold makes at() throw.
std::string body_of(const blockfile_cache& c, const blockfile_entry& e) {
  return c.files.at(e.body_file)
      .substr(static_cast<std::size_t>(e.body_offset), static_cast<std::size_t>(e.body_size));
}

bf_entry entry(const std::string& path, std::size_t body_size, std::uint32_t hash) {
  bf_entry e;
  e.key = "1/0/_dk_http://host http://host http://host/" + path;
  e.body.clear();
  // The body runs through the letters a to w. Its period of 23 shares no factor with the block
  // sizes, so bytes read from a wrong block do not match. It depends on the size alone, which lets
  // tests rebuild the expected body with entry("", size, 0).
  for (std::size_t i = 0; e.body.size() < body_size; ++i) e.body += static_cast<char>('a' + i % 23);
  e.hash = hash;
  return e;
}

// Each stream size goes where the browser puts it: 256-byte, 1 KiB and
// 4 KiB blocks, then a file of its own; each is read back whole.
TEST(Blockfile, EveryAddressKind) {
  struct size_case {
    std::size_t size;
    const char* file;
  };
  // The sizes sit at the limits, as one address spans at most four blocks. 1000 bytes take four
  // blocks of 256, 4000 take four of 1 KiB and 16384 take four of 4 KiB; one byte more, 16385,
  // needs a separate file. Separate files are numbered in the order they are made.
  const size_case cases[] = {{1, "data_1"},       {1000, "data_1"},    {1024, "data_2"},
                             {4000, "data_2"},    {4096, "data_3"},    {16384, "data_3"},
                             {16385, "f_000001"}, {200000, "f_000002"}};
  blockfile_cache c;
  std::uint32_t hash = 1;
  // Each entry gets the next hash and so the next bucket, which keeps the walk in the order of the
  // cases; the comparison by index below relies on it.
  for (const size_case& s : cases) c.add(entry("p" + std::to_string(s.size), s.size, hash++));
  walked w = walk(c);
  ASSERT_TRUE(w.ok) << w.message;
  EXPECT_TRUE(w.damage.empty()) << w.damage.front();
  ASSERT_EQ(w.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].size);
    const blockfile_entry& e = w.entries[i];
    EXPECT_EQ(e.key,
              "1/0/_dk_http://host http://host http://host/p" + std::to_string(cases[i].size));
    EXPECT_EQ(e.body_file, cases[i].file);
    EXPECT_EQ(body_of(c, e), entry("", cases[i].size, 0).body);
    // entry() leaves the response at its default, so a fresh bf_entry gives the bytes expected in
    // stream 0.
    EXPECT_EQ(e.stream0, bf_entry{}.response.bytes());
  }
}

TEST(Blockfile, KeysInlineOverSeveralBlocksAndElsewhere) {
  // An entry's record has 96 bytes of fields before the key. With its closing NUL a key of 159
  // just fills one 256-byte block (96 + 159 + 1) and one of 927 just fills four, while 160 needs a
  // second block and 928 no longer fits the record. 3000 and 20000 are far beyond that limit.
  const std::size_t lengths[] = {20, 159, 160, 600, 927, 928, 3000, 20000};
  blockfile_cache c;
  std::vector<std::string> keys;
  for (std::size_t n : lengths) {
    bf_entry e;
    // The prefix is 16 characters long, so the whole key has exactly n; a length below 16 would
    // wrap around in the subtraction.
    e.key = "1/0/http://host/" + std::string(n - 16, 'k');
    e.hash = static_cast<std::uint32_t>(keys.size() + 1);  // walked in this order
    keys.push_back(e.key);
    c.add(e);
  }
  walked w = walk(c);
  ASSERT_TRUE(w.ok) << w.message;
  EXPECT_TRUE(w.damage.empty()) << w.damage.front();
  ASSERT_EQ(w.entries.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(w.entries[i].key, keys[i]) << lengths[i];
}

TEST(Blockfile, EveryEntryOfABucketChain) {
  blockfile_cache c;
  // 7, 263 and 519 share bucket 7 of 256.
  for (std::uint32_t h : {7u, 263u, 519u}) c.add(entry("h" + std::to_string(h), 10, h));
  // The high bit marks an address as in use, so this makes sure that bucket 7 really heads a chain
  // before the walk is judged.
  ASSERT_EQ(c.table(7) & 0x80000000u, 0x80000000u);
  walked w = walk(c);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.entries.size(), 3u);
  // The entry added last comes last, so the whole chain was followed and not just its head.
  EXPECT_EQ(w.entries[2].key, "1/0/_dk_http://host http://host http://host/h519");
  EXPECT_TRUE(w.damage.empty());
}

// A full block file is followed by data_4, data_5 ...; addresses name them
// directly.
TEST(Blockfile, BlockFilesPastTheFirstFour) {
  blockfile_cache c(256, 0x30000, 8);
  for (std::uint32_t h = 0; h < 20; ++h) c.add(entry("n" + std::to_string(h), 100, h));
  // Without this check the test could pass without ever leaving the first four files.
  ASSERT_TRUE(c.files.count("data_6"));
  walked w = walk(c);
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.damage.empty()) << w.damage.front();
  ASSERT_EQ(w.entries.size(), 20u);
  for (const blockfile_entry& e : w.entries) EXPECT_EQ(body_of(c, e), entry("", 100, 0).body);
}

TEST(Blockfile, StatesAndFlagsAreReported) {
  blockfile_cache c;
  // The four entries differ in one field each. The doomed and evicted ones are dropped without a
  // damage message, since they are not broken; the dirty and the child entry are handed on with
  // their marks, so that the caller decides about them.
  bf_entry doomed = entry("doomed", 10, 1);
  doomed.state = 2;
  bf_entry evicted = entry("evicted", 10, 2);
  evicted.state = 1;
  bf_entry dirty = entry("dirty", 10, 3);
  dirty.dirty = 5;
  bf_entry child = entry("child", 10, 4);
  child.flags = 2;
  for (const bf_entry& e : {doomed, evicted, dirty, child}) c.add(e);
  walked w = walk(c);
  ASSERT_TRUE(w.ok);
  EXPECT_TRUE(w.damage.empty());
  ASSERT_EQ(w.entries.size(), 2u);  // doomed and evicted entries are gone
  EXPECT_TRUE(w.entries[0].dirty);
  EXPECT_EQ(w.entries[1].flags, 2u);
}

/// A cache of three entries in buckets 1, 2 and 3, then `damage` done to it.
struct lie_case {
  const char* what;
  // The second argument holds the record addresses of the three entries in the order they were
  // added, so a[1] is the entry in bucket 2.
  std::function<void(blockfile_cache&, const std::vector<std::uint32_t>&)> damage;
  const char* says;   // in the one damage message
  std::size_t sound;  // entries still read whole
  bool key_known;     // the damage message names the key
};

// The number after the address in set() is an offset in the entry's record: 0 is the hash, 4 the
// next entry of the chain, 8 the rankings node, 32 the key's length, 44 the body's size and 60 the
// body's address. bf_address takes the block type, the number of blocks, the file and the first
// block. Blocks 5000 and 900 are both beyond the data, but only the first is beyond what the file
// claims to hold, so the messages differ.
const lie_case lie_cases[] = {
    {"body address past the block file's blocks",
     [](blockfile_cache& c, const auto& a) { c.set(a[1], 60, bfix::bf_address(2, 2, 1, 5000)); },
     "lies outside data_1", 2, true},
    {"body address past the end of a short file",
     [](blockfile_cache& c, const auto& a) { c.set(a[1], 60, bfix::bf_address(2, 2, 1, 900)); },
     "cut short", 2, true},
    {"body address of the wrong block size",
     [](blockfile_cache& c, const auto& a) { c.set(a[1], 60, bfix::bf_address(3, 2, 1, 0)); },
     "wrong block size", 2, true},
    {"body address naming a file that is not there",
     [](blockfile_cache& c, const auto& a) { c.set(a[1], 60, bfix::bf_external(0x77)); },
     "f_000077 is missing", 2, true},
    {"stream larger than its blocks",
     [](blockfile_cache& c, const auto& a) { c.set(a[1], 44, 5000); }, "fewer bytes", 2, true},
    {"body address with reserved bits",
     [](blockfile_cache& c, const auto& a) {
       // The rest of the address is well formed, so only the reserved bit can cause the refusal.
       c.set(a[1], 60, bfix::bf_address(2, 2, 1, 0) | 0x04000000u);
     },
     "is not one", 2, true},
    {"two entries claiming one body",
     [](blockfile_cache& c, const auto& a) {
       // Fetches the body address of the first entry, stored lowest byte first, by shifting the
       // bytes in from the highest down. The second entry then claims the same blocks, and only
       // one of the two may keep them.
       std::uint32_t first_body = 0;
       const std::string& f = c.file_of(a[0]);
       for (int b = 3; b >= 0; --b)
         first_body = (first_body << 8) | static_cast<unsigned char>(f[c.offset_of(a[0]) + 60 + b]);
       c.set(a[1], 60, first_body);
     },
     "read twice", 2, true},
    {"a chain that loops back",
     [](blockfile_cache& c, const auto& a) {
       // The first entry becomes its own successor. It has been read by the time the loop is met,
       // so all three entries stay sound, and the message has no key because the fault is in the
       // chain and not in an entry.
       c.set_table(1, a[0]);
       c.set(a[0], 4, a[0]);
     },
     "read twice (a cycle)", 3, false},
    {"a bucket naming a rankings block",
     [](blockfile_cache& c, const auto&) { c.set_table(2, bfix::bf_address(1, 1, 0, 0)); },
     "wrong block size", 2, false},
    {"an entry filed in the wrong bucket",
     [](blockfile_cache& c, const auto& a) { c.set(a[2], 0, 4); }, "another bucket", 2, false},
    {"a key longer than its record",
     [](blockfile_cache& c, const auto& a) { c.set(a[0], 32, 500); }, "longer than its record", 2,
     false},
    {"a rankings node of another entry",
     [](blockfile_cache& c, const auto& a) {
       // The first entry takes the node that belongs to the second. The node can vouch for neither
       // of them then, so only the third entry remains sound.
       std::uint32_t node = 0;
       const std::string& f = c.file_of(a[1]);
       for (int b = 3; b >= 0; --b)
         node = (node << 8) | static_cast<unsigned char>(f[c.offset_of(a[1]) + 8 + b]);
       c.set(a[0], 8, node);
     },
     "rankings node", 1, true},
};

TEST(Blockfile, LyingAddressesDamageOneEntryOnly) {
  for (const lie_case& lc : lie_cases) {
    SCOPED_TRACE(lc.what);
    blockfile_cache c;
    std::vector<std::uint32_t> a;
    for (std::uint32_t h = 1; h <= 3; ++h)
      a.push_back(c.add(entry("e" + std::to_string(h), 300, h)));
    lc.damage(c, a);
    walked w = walk(c);
    ASSERT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.entries.size(), lc.sound);
    ASSERT_GE(w.damage.size(), 1u);
    EXPECT_NE(w.damage[0].find(lc.says), std::string::npos) << w.damage[0];
    // Damage is stored as key, bar, message. With a known key the text host/e stands before the
    // bar; without one find() gives npos or a later place, and the comparison is false.
    EXPECT_EQ(w.damage[0].find("host/e") < w.damage[0].find('|'), lc.key_known) << w.damage[0];
    EXPECT_EQ(w.walk.damaged, w.damage.size());
  }
}

TEST(Blockfile, CutAndForeignFiles) {
  struct file_case {
    const char* what;
    std::function<void(blockfile_cache&)> damage;
    // False means that the walk itself must fail, and says is then looked for in its message and
    // not in the damage.
    bool index_ok;
    const char* says;  // in the message or the first damage
    std::size_t sound;
  };
  // The entries added below have bodies of 2000, 10 and 300 bytes, so only the first has a body in
  // data_2, and damage there leaves two sound. Records lie in data_1 and rankings nodes in data_0,
  // so losing either file costs all three. The index cut 8 bytes into its table keeps the slots of
  // buckets 0 and 1: 256 - 2 = 254 are missing, and the entry in bucket 1 is still found.
  const file_case cases[] = {
      {"data_1 cut in its last entry",
       [](blockfile_cache& c) { c.files["data_1"].resize(c.files["data_1"].size() - 300); }, true,
       "data_1 is cut short", 2},
      {"data_1 cut inside its header", [](blockfile_cache& c) { c.files["data_1"].resize(20); },
       true, "too short", 0},
      {"data_0 missing", [](blockfile_cache& c) { c.files.erase("data_0"); }, true,
       "data_0: the file is missing", 0},
      {"data_1 without block file magic", [](blockfile_cache& c) { c.files["data_1"][0] = 'X'; },
       true, "no block file magic", 0},
      {"data_2 holding 4 KiB blocks",
       [](blockfile_cache& c) { c.files["data_2"].replace(12, 4, bfix::le(4096, 4)); }, true,
       "wrong block size for data_2", 2},
      {"index cut in its table",
       [](blockfile_cache& c) { c.files["index"].resize(bfix::bf_index_header + 8); }, true,
       "254 of its 256 buckets are missing", 1},
      {"index without magic", [](blockfile_cache& c) { c.files["index"][3] = 0; }, false,
       "no index magic", 0},
      {"index of version 4.0",
       [](blockfile_cache& c) { c.files["index"].replace(4, 4, bfix::le(0x40000, 4)); }, false,
       "version 4.0, which this program does not know", 0},
      {"index cut in its header", [](blockfile_cache& c) { c.files["index"].resize(100); }, false,
       "no index magic", 0},
      {"index missing", [](blockfile_cache& c) { c.files.erase("index"); }, false, "cannot be read",
       0},
      {"a table longer than any browser's",
       [](blockfile_cache& c) { c.files["index"].replace(28, 4, bfix::le(0x7fffffff, 4)); }, false,
       "more than a browser makes", 0},
  };
  for (const file_case& fc : cases) {
    SCOPED_TRACE(fc.what);
    blockfile_cache c;
    c.add(entry("one", 2000, 1));
    c.add(entry("two", 10, 2));
    c.add(entry("three", 300, 3));
    fc.damage(c);
    walked w = walk(c);
    ASSERT_EQ(w.ok, fc.index_ok) << w.message;
    std::string said = w.ok ? (w.damage.empty() ? "" : w.damage[0]) : w.message;
    EXPECT_NE(said.find(fc.says), std::string::npos) << said;
    EXPECT_EQ(w.entries.size(), fc.sound);
  }
}

// A block file is read a window at a time around each entry's record; what
// the walk gives must be the bytes each address names, the same as with one
// read per address: a stored response in the window before its record, one
// after it beyond the window, one in another block file, a record at the
// very end of a file that ends there, and a file cut inside a record.
TEST(Blockfile, WindowedReadsGiveTheBytesOfEachAddress) {
  struct layout_case {
    const char* what;
    std::function<void(blockfile_cache&, std::vector<std::uint32_t>&)> change;
  };
  const layout_case cases[] = {
      {"as written", [](blockfile_cache&, std::vector<std::uint32_t>&) {}},
      {"a stored response far after its record",
       [](blockfile_cache& c, std::vector<std::uint32_t>& a) {
         std::string s0 = entry("e3", 300, 3).response.bytes();
         // These 40 fillers of four 256-byte blocks put 40 KiB between the record and the copy of
         // its response, which is stored after them.
         for (int i = 0; i < 40; ++i) c.put_blocks(1, 4, std::string(1024, 'x'));
         c.set(a[2], 56, c.put_stream(s0));
       }},
      {"a stored response in 1 KiB blocks",
       [](blockfile_cache& c, std::vector<std::uint32_t>& a) {
         std::string s0 = entry("e5", 300, 5).response.bytes();
         // Offset 56 of the record holds the address of the stored response. It now leads to
         // data_2, so a window of data_1 cannot serve it.
         c.set(a[4], 56, c.put_blocks(2, 1, s0));
       }},
      {"a file that ends with its last record",
       [](blockfile_cache& c, std::vector<std::uint32_t>& a) {
         // Cuts the file right after the record's single block, so a window that reaches further
         // must cope with a short read.
         c.file_of(a.back()).resize(c.offset_of(a.back()) + 256);
       }},
      {"a file cut inside its last record",
       [](blockfile_cache& c, std::vector<std::uint32_t>& a) {
         c.file_of(a.back()).resize(c.offset_of(a.back()) + 100);
       }},
  };
  for (const layout_case& lc : cases) {
    SCOPED_TRACE(lc.what);
    blockfile_cache c;
    std::vector<std::uint32_t> a;
    std::vector<std::string> stored;
    for (std::uint32_t h = 1; h <= 8; ++h) {
      bf_entry e = entry("e" + std::to_string(h), 100 * h, h);
      a.push_back(c.add(e));
      stored.push_back(e.response.bytes());
    }
    lc.change(c, a);
    std::vector<walked> runs;
    for (bool windows : {true, false}) {
      // The same cache is walked with windows and then with one read per address, and the second
      // run is the measure for the first. The switch is shared by the whole process, so it is set
      // back below before an ASSERT can leave the test.
      detail::active_optimisations.block_windows = windows;
      runs.push_back(walk(c));
    }
    detail::active_optimisations.block_windows = true;
    const walked& w = runs[0];
    ASSERT_TRUE(w.ok) << w.message;
    for (const blockfile_entry& e : w.entries) {
      // The number after /e in the key, less one, is the index of the entry: e5 gives 4, whose
      // body has 100 * 5 bytes. Going by the key keeps the check right when a damaged entry is
      // absent from the list.
      const std::size_t n = std::stoul(e.key.substr(e.key.rfind("/e") + 2)) - 1;
      EXPECT_EQ(e.stream0, stored[n]) << e.key;
      EXPECT_EQ(body_of(c, e), entry("", 100 * (n + 1), 0).body) << e.key;
    }
    ASSERT_EQ(w.entries.size(), runs[1].entries.size());
    for (std::size_t i = 0; i < w.entries.size(); ++i) {
      EXPECT_EQ(w.entries[i].key, runs[1].entries[i].key);
      EXPECT_EQ(w.entries[i].stream0, runs[1].entries[i].stream0);
    }
    // The cut record must also be reported in the same words and order either way.
    EXPECT_EQ(w.damage, runs[1].damage);
  }
}

// Values the browser itself stored (two keys' hashes and two records' own
// hashes of a cache Chromium 156 wrote), and short tails.
TEST(Blockfile, TheBrowsersHash) {
  struct hash_case {
    std::string bytes;
    std::uint32_t hash;
  };
  // Turns each two hex digits into one byte; a single digit left at the end would be ignored.
  auto hex = [](std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
      out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
  };
  const hash_case cases[] = {
      {"1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1:35615/a.html", 0x90607ffd},
      {"1/0/_dk_http://127.0.0.1 http://127.0.0.1 http://127.0.0.1:35615/index.html", 0xe2f9daf9},
      {hex("fd7f609000000000030000900100000000000000000000005e9b18989cc22f0047000000000000001801"
           "0000e40a00000000000000000000100001a1000002b2000000000000000000000000000000000000000000"
           "00000000000000"),
       0xd0842fc1},
      {hex("f9daf9e20000000000000090000000000000000000000000698d12989cc22f004b000000000000002801"
           "0000f50100000000000000000000040001a1060001a1000000000000000000000000000000000000000000"
           "00000000000000"),
       0xe2b4eab4},
      // Tails of one, two and three bytes, signed among them, as a second
      // implementation of the hash gives them.
      {"", 0},
      {"a", 0x115ea782},
      {"ab", 0x516b8b44},
      {"abcde\xff", 0x148b6de4},
      {"ab\xfe", 0x3568c260},
  };
  for (const hash_case& c : cases) EXPECT_EQ(blockfile_hash(c.bytes), c.hash) << c.bytes.size();
}

TEST(Blockfile, ARecordThatHoldsItsOwnHashMustMatchIt) {
  blockfile_cache c;
  std::uint32_t a = c.add(entry("whole.html", 10, 1));
  std::uint32_t b = c.add(entry("flipped.html", 10, 2));
  for (std::uint32_t addr : {a, b}) {
    // The hash covers the bytes of the record before the place where it is stored, so writing it
    // does not change what it was computed from.
    std::string_view rec(c.file_of(addr).data() + c.offset_of(addr), blockfile_entry_self_hash_at);
    c.set(addr, blockfile_entry_self_hash_at, blockfile_hash(rec));
  }
  // The bit is flipped after the hash was stored, so the stored value no longer fits. Done before
  // the loop, the hash would cover the changed byte and the record would pass.
  c.file_of(b)[c.offset_of(b) + 13] ^= 1;  // the reuse count, covered by the hash
  walked w = walk(c);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.entries.size(), 1u);
  EXPECT_EQ(w.entries[0].key, "1/0/_dk_http://host http://host http://host/whole.html");
  ASSERT_EQ(w.damage.size(), 1u);
  EXPECT_NE(w.damage[0].find("does not match its own hash"), std::string::npos) << w.damage[0];
}

TEST(Blockfile, VersionsTwoAndThreeAreRead) {
  // The upper 16 bits are the major version and the lower 16 the minor one, so these are 2.0, 2.1
  // and 3.0.
  for (std::uint32_t v : {0x20000u, 0x20001u, 0x30000u}) {
    blockfile_cache c(256, v);
    c.add(entry("a.html", 10, 9));
    walked w = walk(c);
    ASSERT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.walk.version, v);
  }
}

// Through the importer's rules: statuses, forms, the newest copy, damage
// counted and said by key.
TEST(BlockfileCache, EntriesBecomeAnswersByTheSharedRules) {
  blockfile_cache c;
  bf_entry page = entry("a.html", 50, 1);
  // The same key as page under another hash, so both copies stand in the cache in different
  // buckets. The earlier response time set below makes this one the copy to leave out.
  bf_entry older = entry("a.html", 40, 2);
  older.response.response_time -= 1000000;
  bf_entry moved = entry("moved.html", 0, 3);
  constexpr char moved_head[] = "HTTP/1.1 301 Moved\0Location: /a.html\0\0";
  // The length is given because the text contains NULs, at which a plain conversion would stop.
  // sizeof counts the NUL that the compiler adds, and taking off 1 leaves the two written ones
  // that end the header list.
  moved.response.headers = std::string(moved_head, sizeof moved_head - 1);
  bf_entry form = entry("form.html", 20, 4);
  // The 5 in place of 0 in the key is what marks the answer as that of a form.
  form.key = "1/5/_dk_http://host http://host http://host/form.html";
  bf_entry broken = entry("broken.html", 300, 5);
  bf_entry dirty = entry("dirty.html", 30, 6);
  dirty.dirty = 1;
  for (const bf_entry& e : {page, older, moved, form}) c.add(e);
  std::uint32_t b = c.add(broken);
  c.add(dirty);
  c.set(b, 60, bfix::bf_external(0x99));

  import_summary s;
  std::vector<cached_response> taken;
  std::vector<std::string> warnings;
  response_sink sink;
  sink.take = [&](const cached_response& r) {
    taken.push_back(r);
    return true;
  };
  sink.warn = [&](const std::string& m) { warnings.push_back(m); };
  // The folder name only goes into the body paths of the answers; the bytes come from the opener,
  // so no such folder need exist.
  ASSERT_TRUE(succeeded(read_blockfile_entries("/cache", memory_opener(c), s, sink)));
  EXPECT_EQ(s.entries, 6u);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].url, "http://host/a.html");
  EXPECT_EQ(taken[0].body.path, "/cache/data_1");
  EXPECT_EQ(taken[0].body.length, 50u);
  // One answer is taken and five are left out for five different reasons, which accounts for all 6
  // entries. Only the damaged and the incomplete one cause a warning.
  auto left = [&](left_out why) { return s.left[static_cast<std::size_t>(why)]; };
  EXPECT_EQ(left(left_out::older_copy), 1u);
  EXPECT_EQ(left(left_out::not_ok_answer), 1u);
  EXPECT_EQ(left(left_out::form_answer), 1u);
  EXPECT_EQ(left(left_out::damaged_entry), 1u);
  EXPECT_EQ(left(left_out::incomplete), 1u);
  ASSERT_EQ(warnings.size(), 2u);
  // rfind with position 0 matches only at the start, so this tests that the warning begins with
  // the URL.
  EXPECT_EQ(warnings[0].rfind("http://host/broken.html: damaged, left out:", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[1].find("dirty.html"), std::string::npos);
}

// The walk keeps a record per URL and reads each kept answer again when it
// is written: one that changed in between (a browser still running) is
// counted as being written and said, not written as what the walk saw.
TEST(BlockfileCache, AnAnswerChangedAfterTheWalkIsNotWritten) {
  blockfile_cache c;
  bf_entry changing = entry("changing.html", 50, 1);
  std::uint32_t at = c.add(changing);
  c.add(entry("kept.html", 60, 2));
  std::size_t counted = 0;
  import_summary s;
  std::vector<std::string> taken, warnings;
  response_sink sink;
  sink.take = [&](const cached_response& r) {
    taken.push_back(r.url);
    return true;
  };
  sink.warn = [&](const std::string& m) { warnings.push_back(m); };
  sink.counted = [&] {
    // This is called once for each entry counted. The first call does nothing, and the second
    // comes when both entries have been seen but no answer has been written yet.
    if (++counted < 2) return;
    // After the walk's last entry: the browser stores a newer response.
    changing.response.response_time += 5000000;
    const std::string& rec = c.file_of(at);
    std::uint32_t s0 = 0;
    for (int b = 3; b >= 0; --b)
      s0 = (s0 << 8) | static_cast<unsigned char>(rec[c.offset_of(at) + 56 + b]);
    const std::string bytes = changing.response.bytes();
    // As many bytes are replaced as are written, so nothing behind the response moves and only its
    // content differs from what the walk saw.
    c.file_of(s0).replace(c.offset_of(s0), bytes.size(), bytes);
  };
  ASSERT_TRUE(succeeded(read_blockfile_entries("/cache", memory_opener(c), s, sink)));
  EXPECT_EQ(taken, std::vector<std::string>{"http://host/kept.html"});
  EXPECT_EQ(s.left[static_cast<std::size_t>(left_out::being_written)], 1u);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("http://host/changing.html: changed while it was imported", 0), 0u)
      << warnings[0];
}

// From the files on disk to DEST: every body is the bytes stored, wherever
// it lies in its data file, and in a copy of a disk whose names are in
// upper case.
TEST(BlockfileCache, DestHoldsTheStoredBytes) {
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "names in upper case" : "names as the browser writes them");
    testing::scoped_temp_dir tmp;
    blockfile_cache c;
    // The sizes cover each kind of storage: 10 and 900 go to data_1, 3000 to data_2, 9000 and
    // 16000 to data_3, and 70000 to a file of its own.
    const std::size_t sizes[] = {10, 900, 3000, 9000, 16000, 70000};
    std::uint32_t hash = 1;
    for (int copy = 0; copy < 3; ++copy) {  // later bodies lie deeper in their files
      for (std::size_t n : sizes) {
        bf_entry e = entry("c" + std::to_string(copy) + "s" + std::to_string(n), n, hash++);
        // Bodies of one size would otherwise be equal in all three copies; the digit in front
        // shows when the body of another copy was read.
        e.body[0] = static_cast<char>('0' + copy);
        c.add(e);
      }
    }
    std::string dir = tmp.path() + "/Cache_Data";
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : c.files) {
      std::string on_disk = name;
      if (upper)
        for (char& ch : on_disk)
          ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      testing::write_host_file(dir + "/" + on_disk, bytes);
    }
    testing::captured_output io;
    import_console con{io.out, io.err, false, {}};
    ASSERT_EQ(run_import({dir, tmp.path() + "/dest"}, con), import_done) << io.err_text();
    std::string table = testing::read_host_file(tmp.path() + "/dest/fat");
    std::size_t checked = 0;
    for (int copy = 0; copy < 3; ++copy) {
      for (std::size_t n : sizes) {
        std::string url = "http://host/c" + std::to_string(copy) + "s" + std::to_string(n);
        // The spaces on both sides keep a URL from matching a longer one: c0s900 is also the
        // beginning of c0s9000.
        std::size_t at = table.find(" " + url + " ");
        ASSERT_NE(at, std::string::npos) << url;
        // The body's path is the field just before the URL. at is the space between them, so the
        // search goes back from there to the space before the path.
        std::size_t start = table.rfind(' ', at - 1) + 1;
        std::string body = testing::read_host_file(table.substr(start, at - start));
        std::string want = entry("", n, 0).body;
        want[0] = static_cast<char>('0' + copy);
        EXPECT_EQ(body, want) << url;
        ++checked;
      }
    }
    // Three copies of six sizes make 18, which shows that no round of the loops was skipped.
    EXPECT_EQ(checked, 18u);
  }
}

// A file of the cache folder that is a link (to a copy of the very bytes
// the browser wrote, lying outside) or a FIFO is never read: what lies in
// it is counted as damage with what the file is, and the rest is imported.
TEST(BlockfileCache, ALinkOrFifoInTheFolderIsNotRead) {
  struct link_case {
    const char* name;
    const char* planted;  // the file made a link or FIFO
    bool fifo;
    const char* said;
    const char* lost;  // the page that lay in it
  };
  // The page of 70000 bytes has f_000001 to itself, and the one of 3000 is the only one with a
  // body in data_2. Each planted file therefore costs exactly the page named last.
  const link_case cases[] = {
      {"f_ file a link", "f_000001", false, "f_000001 is a symbolic link", "large.html"},
      {"f_ file a FIFO", "f_000001", true, "f_000001 is a FIFO", "large.html"},
      {"data_2 a link", "data_2", false, "data_2: the file is a symbolic link", "mid.html"},
  };
  for (const link_case& lc : cases) {
    SCOPED_TRACE(lc.name);
    testing::scoped_temp_dir tmp;
    blockfile_cache c;
    c.add(entry("small.html", 10, 1));
    c.add(entry("mid.html", 3000, 2));
    c.add(entry("large.html", 70000, 3));
    ASSERT_EQ(c.files.count(lc.planted), 1u);
    const std::string dir = tmp.path() + "/Cache_Data";
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : c.files) {
      if (name != lc.planted) testing::write_host_file(dir + "/" + name, bytes);
    }
    const std::string outside = tmp.path() + "/outside";
    // The target holds the right bytes, so a reader that followed the link would import the page
    // without complaint and the checks below would fail.
    testing::write_host_file(outside, c.files.at(lc.planted));
    if (lc.fifo) {
      // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an
      // import that just opened it would hang.
      ASSERT_EQ(::mkfifo((dir + "/" + lc.planted).c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(outside, dir + "/" + lc.planted);
    }
    testing::captured_output io;
    import_console con{io.out, io.err, false, {}};
    ASSERT_EQ(run_import({dir, tmp.path() + "/dest"}, con), import_done) << io.err_text();
    EXPECT_NE(io.err_text().find(lc.said), std::string::npos) << io.err_text();
    EXPECT_NE(io.out_text().find("pages written: 2\n"), std::string::npos) << io.out_text();
    std::string table = testing::read_host_file(tmp.path() + "/dest/fat");
    EXPECT_EQ(table.find(lc.lost), std::string::npos) << table;
  }
}

// Bytes of a key that would act on a terminal reach standard error
// escaped: a damaged entry is said by its URL.
TEST(BlockfileCache, ControlBytesOfAKeyAreEscapedInMessages) {
  testing::scoped_temp_dir tmp;
  blockfile_cache c;
  c.add(entry("fine.html", 10, 1));
  // Each hex escape is followed by a character that is not a hex digit, because C++ would take
  // such a digit into the escape.
  bf_entry evil = entry("x\x1b]0;owned\x07\x1b[2J.html", 10, 2);
  std::uint32_t b = c.add(evil);
  c.set(b, 60, bfix::bf_external(0x99));  // its body in a file that is not there
  const std::string dir = tmp.path() + "/Cache_Data";
  std::filesystem::create_directories(dir);
  for (const auto& [name, bytes] : c.files) testing::write_host_file(dir + "/" + name, bytes);
  testing::captured_output io;
  import_console con{io.out, io.err, false, {}};
  ASSERT_EQ(run_import({dir, tmp.path() + "/dest"}, con), import_done) << io.err_text();
  const std::string err = io.err_text();
  // The readable start of the URL must still be there; otherwise the two checks below would also
  // pass if the entry were not mentioned at all.
  EXPECT_NE(err.find("http://host/x"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
}

}  // namespace
}  // namespace tarnwick
