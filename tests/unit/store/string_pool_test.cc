// The string pool and its eight-byte views: every length comes back as it
// was kept, equal strings share one copy, and a view reads like the string.
#include "store/string_pool.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

struct length_case {
  const char* label;
  std::size_t size;
  bool shared;  // a second keep of the same bytes gives the same copy
};

// Around the limits: the length bytes (127, 128, 16383, 16384), a block of
// its own (past 8 KiB), the longest packed view and the first described one.
TEST(StringPool, EveryLengthComesBackAsKept) {
  const length_case cases[] = {
      {"one byte", 1, true},
      {"127 bytes", 127, true},
      {"128 bytes", 128, true},
      {"16383 bytes", 16383, true},
      {"16384 bytes", 16384, true},
      {"longest packed", pooled_view::described_size - 1, true},
      {"first described", pooled_view::described_size, false},
      {"a megabyte", 1 << 20, false},
  };
  string_pool pool;
  // Something before, so that no string starts a chunk.
  keep_string(pool, "x");
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string s(c.size, 'a');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 23);
    const pooled_view first = keep_string(pool, s);
    const pooled_view second = keep_string(pool, s);
    EXPECT_EQ(first.view(), s);
    EXPECT_EQ(second.view(), s);
    EXPECT_NE(first.data(), s.data());
    EXPECT_EQ(first.data() == second.data(), c.shared);
  }
}

// Enough strings to fill many chunks and grow the table a few times: each
// comes back, and the second round finds every first copy.
TEST(StringPool, ManyStringsAcrossChunksAreFoundAgain) {
  string_pool pool;
  std::vector<std::string> strings;
  std::vector<const char*> first;
  for (int i = 0; i < 20000; ++i) {
    strings.push_back("/some/directory/" + std::to_string(i * 7919) + ".html");
    first.push_back(keep_string(pool, strings.back()).data());
  }
  ASSERT_GT(pool.chunks.size(), 3u);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const pooled_view again = keep_string(pool, strings[i]);
    ASSERT_EQ(again.view(), strings[i]);
    ASSERT_EQ(again.data(), first[i]) << strings[i];
  }
}

// A local name is copied as it is: no slot of the table, no sharing.
TEST(StringPool, AnUnsharedStringTakesNoSlot) {
  string_pool pool;
  const pooled_view shared = keep_string(pool, "PAGE.HTM");
  const std::size_t used = pool.table.used;
  const pooled_view a = keep_unshared(pool, "PAGE.HTM");
  const pooled_view b = keep_unshared(pool, "PAGE.HTM");
  EXPECT_EQ(pool.table.used, used);
  EXPECT_EQ(a, "PAGE.HTM");
  EXPECT_EQ(b, "PAGE.HTM");
  EXPECT_NE(a.data(), b.data());
  EXPECT_NE(a.data(), shared.data());
  EXPECT_EQ(keep_unshared(pool, std::string(70000, 'z')).view(), std::string(70000, 'z'));
  EXPECT_TRUE(keep_unshared(pool, "").empty());
}

TEST(PooledView, ReadsLikeTheString) {
  string_pool pool;
  const pooled_view v = keep_string(pool, "/dir/page.htm");
  const pooled_view none = keep_string(pool, "");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none, "");
  EXPECT_EQ(pooled_view().view(), "");
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.size(), 13u);
  EXPECT_EQ(v[0], '/');
  EXPECT_EQ(v.back(), 'm');
  EXPECT_EQ(v.substr(5, 4), "page");
  EXPECT_EQ(v.find('.'), 9u);
  EXPECT_TRUE(v.starts_with("/dir/"));
  EXPECT_EQ(v, "/dir/page.htm");
  EXPECT_EQ(v, keep_string(pool, "/dir/page.htm"));
  EXPECT_TRUE(v < keep_string(pool, "/dir/page.htn"));
  std::ostringstream out;
  out << v;
  EXPECT_EQ(out.str(), "/dir/page.htm");
  const std::string_view as_view = v;
  EXPECT_EQ(as_view, "/dir/page.htm");
}

}  // namespace
}  // namespace tarnwick
