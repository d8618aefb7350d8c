// The held listing of one directory: names at the edges of what a slot
// holds, case variants, and names dropped and added until the text is
// compacted.
#include "platform/posix_dir_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::posix {
namespace {

TEST(Listing, HoldsNamesUpToTheLongestAHostGives) {
  listing l;
  // The limit is inclusive: a name of exactly longest_name bytes is held, and one byte more is
  // refused.
  const std::string longest(listing::longest_name, 'n');
  struct row {
    std::string name;
    bool held;
  };
  const row rows[] = {{"a", true},
                      {longest, true},
                      {longest + "n", false},
                      {"", false},
                      {std::string(1, '\xff') + "x", true}};
  for (const row& r : rows) {
    // The length labels the row, since the names themselves may be very long or hold a byte that
    // is not printable text.
    SCOPED_TRACE(r.name.size());
    EXPECT_EQ(l.add(r.name, {entry_kind::file, readability::unknown}), r.held);
    const listing::hit h = l.find(r.name);
    if (r.held) {
      ASSERT_NE(h.exact, nullptr);
      EXPECT_EQ(l.name_of(*h.exact), r.name);
    } else {
      // A refused add must leave nothing behind, not even a variant in another letter case.
      EXPECT_EQ(h.first, nullptr);
    }
  }
}

TEST(Listing, KeepsWhatEachNameIsThroughItsVariants) {
  listing l;
  l.add("Page.htm", {entry_kind::file, readability::no});
  l.add("PAGE.HTM", {entry_kind::directory, readability::no});
  l.add("page.htm", {entry_kind::other, readability::yes});
  // Added again: only what it is changes.
  l.add("Page.htm", {entry_kind::file, readability::yes});

  const listing::hit exact = l.find("page.htm");
  ASSERT_NE(exact.exact, nullptr);
  EXPECT_EQ(exact.exact->kind(), entry_kind::other);
  EXPECT_EQ(exact.exact->readable(), readability::yes);

  // No stored spelling matches byte for byte, so only first is set. The three variants differ by
  // their second byte at the latest: 'P' sorts before 'p', then 'A' before 'a'.
  const listing::hit other = l.find("pAGE.htm");
  EXPECT_EQ(other.exact, nullptr);
  ASSERT_NE(other.first, nullptr);
  EXPECT_EQ(l.name_of(*other.first), "PAGE.HTM");  // smallest in byte order
  EXPECT_EQ(other.first->kind(), entry_kind::directory);

  const listing::hit first = l.find("Page.htm");
  ASSERT_NE(first.exact, nullptr);
  EXPECT_EQ(first.exact->kind(), entry_kind::file);
  EXPECT_EQ(first.exact->readable(), readability::yes);
}

TEST(Listing, NamesDroppedUntilCompactedLeaveTheRestWhole) {
  listing l;
  // The number differs for each k, so no two names are case variants: 3 gives N3.htm, 4 gives
  // N4.GIF.
  auto name = [](int k) { return "N" + std::to_string(k) + (k % 3 == 0 ? ".htm" : ".GIF"); };
  const int n = 5000;
  for (int k = 0; k < n; ++k)
    ASSERT_TRUE(l.add(name(k), {k % 2 ? entry_kind::file : entry_kind::directory,
                                k % 5 ? readability::unknown : readability::no}));
  const std::size_t full = l.text.size();
  // Three names in four go: 3750 are dropped and 1250 stay, spread evenly through the text.
  for (int k = 0; k < n; ++k)
    if (k % 4 != 0) l.drop(name(k));
  EXPECT_LT(l.text.size(), full / 2);  // compacted at least once
  for (int k = 0; k < n; ++k) {
    SCOPED_TRACE(name(k));
    const listing::hit h = l.find(name(k));
    if (k % 4 != 0) {
      // Checking first rather than exact also rules out a leftover entry under any letter case.
      EXPECT_EQ(h.first, nullptr);
      continue;
    }
    ASSERT_NE(h.exact, nullptr);
    EXPECT_EQ(l.name_of(*h.exact), name(k));
    // Attributes must stay with their names when the text moves: N20.GIF is still an unreadable
    // directory, N4.GIF a directory of unknown readability.
    EXPECT_EQ(h.exact->kind(), k % 2 ? entry_kind::file : entry_kind::directory);
    EXPECT_EQ(h.exact->readable(), k % 5 ? readability::unknown : readability::no);
  }
}

}  // namespace
}  // namespace tarnwick::posix
