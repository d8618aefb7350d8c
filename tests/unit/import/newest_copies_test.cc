// The newest-copy record: names kept in their fixed room, and copies told
// apart by their URLs read back whole when their short hashes are alike,
// with a hash forced to a single value so that every URL shares it.
#include "import/newest_copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

url_hash one_hash(std::string_view) { return {1, 2}; }

TEST(NewestCopies, NamesComeBackAsTheyWere) {
  const std::string rows[] = {
      "",
      "E100",
      "0123456789abcdef_0",                        // Simple Cache
      std::string(23, 'x'),                        // the longest kept as it is
      "00000000000000000000000000000000000000FF",  // cache2: upper-case hex
      "0123456789abcdef0123456789abcdef01234567",  // lower-case hex
      "0123456789ABCDEF0123456789abcdef01234567",  // mixed: spilled
      std::string(46, '9'),                        // the most hex digits packed
      std::string(48, '9'),                        // more: spilled
      std::string(25, 'A'),                        // odd count of hex digits: spilled
      "0123456789abcdef0123456789abcdef0123456g",  // not hex: spilled
      std::string("a\0b\xff", 4),
  };
  std::vector<std::string> spill;
  for (const std::string& name : rows) {
    SCOPED_TRACE(name);
    entry_name kept(name, spill);
    EXPECT_EQ(kept.text(spill), name);
  }
  EXPECT_EQ(spill.size(), 4u);  // only those that fit neither form
  EXPECT_EQ(sizeof(entry_name), 24u);
}

/// A folder of entry files as the record sees it: name to URL.
struct files {
  std::map<std::string, std::string> url_in;
  int reads = 0;
  newest_copies::url_reader reader() {
    return [this](const std::string& name) -> std::optional<std::string> {
      ++reads;
      auto it = url_in.find(name);
      if (it == url_in.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::vector<std::string> kept_names(newest_copies& n) {
  std::vector<std::string> out;
  n.for_each([&](const newest_copies::kept& k) {
    out.push_back(k.name + "@" + std::to_string(k.time));
    return true;
  });
  return out;
}

// With every URL hashing alike, each copy is compared with the kept ones
// whole: different URLs each keep their own record, in the order first
// seen, and the copies of one URL keep the newest (the first of equal ones).
TEST(NewestCopies, UrlsThatShareTheirHashAreKeptApart) {
  for (url_hasher hasher : {one_hash, hash_url}) {
    SCOPED_TRACE(hasher == one_hash ? "one hash for all" : "the real hash");
    files f;
    f.url_in = {{"f1", "http://a/"}, {"f2", "http://b/"}, {"f3", "http://a/"},
                {"f4", "http://c/"}, {"f5", "http://b/"}, {"f6", "http://a/"}};
    newest_copies n(hasher);
    auto offer = [&](const char* name, std::int64_t time) {
      return n.offer(f.url_in[name], time, name, f.reader());
    };
    EXPECT_EQ(offer("f1", 10), copy_verdict::first);
    EXPECT_EQ(offer("f2", 10), copy_verdict::first);
    EXPECT_EQ(offer("f3", 20), copy_verdict::newer);
    EXPECT_EQ(offer("f4", 5), copy_verdict::first);
    EXPECT_EQ(offer("f5", 10), copy_verdict::older);  // as new: the first stays
    EXPECT_EQ(offer("f6", 15), copy_verdict::older);
    EXPECT_EQ(kept_names(n), (std::vector<std::string>{"f3@20", "f2@10", "f4@5"}));
    EXPECT_EQ(n.size(), 3u);
    if (hasher == one_hash) {
      EXPECT_GT(f.reads, 3);
    }
  }
}

// The files may be offered in any order (the host's order of a folder):
// the URLs come out in the order of their first files' names, each from
// its newest copy, of equal times the one in the first file, and the same
// copies are counted as older, as when they are offered sorted by name.
TEST(NewestCopies, TheOrderOfOfferingDoesNotMatter) {
  files f;
  f.url_in = {{"a1", "http://x/"}, {"b2", "http://y/"}, {"c3", "http://x/"}, {"d4", "http://z/"},
              {"e5", "http://y/"}, {"f6", "http://x/"}, {"g7", "http://y/"}};
  const std::map<std::string, std::int64_t> time = {{"a1", 5}, {"b2", 9}, {"c3", 7}, {"d4", 1},
                                                    {"e5", 9}, {"f6", 7}, {"g7", 3}};
  std::vector<std::string> order;
  for (const auto& [name, url] : f.url_in) order.push_back(name);
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    for (url_hasher hasher : {one_hash, hash_url}) {
      SCOPED_TRACE("round " + std::to_string(round));
      newest_copies n(hasher);
      int older = 0;
      for (const std::string& name : order)
        older += n.offer(f.url_in[name], time.at(name), name, f.reader()) != copy_verdict::first;
      EXPECT_EQ(older, 4);
      EXPECT_EQ(kept_names(n), (std::vector<std::string>{"c3@7", "b2@9", "d4@1"}));
    }
    std::shuffle(order.begin(), order.end(), rng);
  }
}

// Names of each form sort as their text does.
TEST(NewestCopies, NamesSortAsTheirText) {
  const std::vector<std::string> names = {"0123456789abcdef_0",
                                          "0123456789abcdef_1",
                                          "0123456789abcdeg",
                                          "01",
                                          "",
                                          "00000000000000000000000000000000000000FF",
                                          "00000000000000000000000000000000000000FE",
                                          "0000000000000000000000000000000000000100",
                                          "ffffffffffffffffffffffffffffffffffffffff",
                                          "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                                          std::string(30, 'z'),
                                          std::string(23, '\xff')};
  std::vector<std::string> spill;
  for (const std::string& a : names) {
    for (const std::string& b : names) {
      SCOPED_TRACE(a + " < " + b);
      EXPECT_EQ(entry_name::less(entry_name(a, spill), entry_name(b, spill), spill), a < b);
    }
  }
}

// A kept copy whose file cannot be read back cannot be compared: the new
// copy gets a record of its own rather than be lost or take its place.
TEST(NewestCopies, AnUnreadableKeptCopyIsKeptBeside) {
  files f;
  f.url_in = {{"f1", "http://a/"}, {"f2", "http://a/"}, {"f3", "http://a/"}};
  newest_copies n(one_hash);
  EXPECT_EQ(n.offer("http://a/", 10, "f1", f.reader()), copy_verdict::first);
  f.url_in.erase("f1");  // gone, or changed into no answer
  EXPECT_EQ(n.offer("http://a/", 20, "f2", f.reader()), copy_verdict::first);
  EXPECT_EQ(n.offer("http://a/", 30, "f3", f.reader()), copy_verdict::newer);
  EXPECT_EQ(kept_names(n), (std::vector<std::string>{"f1@10", "f3@30"}));
}

// Many URLs through the real hash: the index grows past its first size and
// every URL is still found again.
TEST(NewestCopies, ManyUrls) {
  files f;
  newest_copies n;
  const int count = 5000;
  for (int i = 0; i < count; ++i)
    f.url_in["n" + std::to_string(i)] = "http://h/" + std::to_string(i);
  for (int i = 0; i < count; ++i) {
    const std::string name = "n" + std::to_string(i);
    ASSERT_EQ(n.offer(f.url_in[name], i, name, f.reader()), copy_verdict::first);
  }
  for (int i = 0; i < count; ++i) {
    const std::string name = "n" + std::to_string(i);
    ASSERT_EQ(n.offer(f.url_in[name], i + 1, name, f.reader()), copy_verdict::newer);
  }
  EXPECT_EQ(n.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(f.reads, count);  // one look back per copy of a URL seen before
}

}  // namespace
}  // namespace tarnwick
