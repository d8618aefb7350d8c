#include "platform/open_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_view_literals;

// A key and its value; the home is given with the key, so that a test can
// put keys wherever it wants them in the slot array.
struct test_slot {
  std::uint32_t key = 0;  // 0: free
  std::uint32_t home = 0;
  std::uint32_t value = 0;
};

struct test_rules {
  using slot = test_slot;
  static bool is_free(const slot& s) { return s.key == 0; }
  static std::uint64_t home_of(const slot& s) { return s.home; }
  static constexpr std::size_t min_slots = 8, most_used = 3, per_slots = 4;
};

using table = open_table<test_rules>;

const test_slot* find_key(const table& t, std::uint32_t key, std::uint32_t home) {
  return table_find(t, home, [&](const test_slot& s) { return s.key == key; });
}

void erase_key(table& t, std::uint32_t key, std::uint32_t home) {
  const test_slot* s = find_key(t, key, home);
  ASSERT_NE(s, nullptr) << "key " << key;
  table_erase(t, table_index(t, *s));
}

// An 8-slot table filled without growing it: the slots land exactly where
// the probes put them.
table eight_slots() { return table{std::vector<test_slot>(8), 0}; }

struct placed {
  std::uint32_t key, home;
};

struct erase_case {
  const char* what;
  std::vector<placed> inserted;  // in this order, into eight slots
  std::uint32_t erased;
  // Afterwards: the key each slot holds (0: free).
  std::vector<std::uint32_t> slots_after;
};

TEST(OpenTable, EraseShiftsBackOnlyWhatWouldBeCutOff) {
  const std::vector<erase_case> cases = {
      // what                              inserted (key, home)          erased  slots after
      {"the only key", {{1, 3}}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"the head of a cluster of one home", {{1, 2}, {2, 2}, {3, 2}}, 1, {0, 0, 2, 3, 0, 0, 0, 0}},
      {"the middle: a later key homed before the gap moves back",
       {{1, 2}, {2, 2}, {3, 2}},
       2,
       {0, 0, 1, 3, 0, 0, 0, 0}},
      {"the middle: a later key homed at itself stays",
       {{1, 2}, {2, 2}, {3, 4}},
       2,
       {0, 0, 1, 0, 3, 0, 0, 0}},
      {"the middle: a key homed after the gap stays, one behind it moves",
       {{1, 2}, {2, 2}, {3, 4}, {4, 2}},
       2,
       {0, 0, 1, 4, 3, 0, 0, 0}},
      {"the last of a cluster", {{1, 2}, {2, 2}, {3, 2}}, 3, {0, 0, 1, 2, 0, 0, 0, 0}},
      {"wrap-around: a key past the end homed before the gap moves back",
       {{1, 6}, {2, 6}, {3, 6}, {4, 6}},
       2,
       {4, 0, 0, 0, 0, 0, 1, 3}},
      {"wrap-around: behind a gap at the end, a key homed at 0 stays, one homed at 7 moves",
       {{1, 7}, {2, 0}, {3, 7}},
       1,
       {2, 0, 0, 0, 0, 0, 0, 3}},
      {"wrap-around: the gap at slot 0, a key homed at the end moves back",
       {{1, 7}, {2, 7}, {3, 7}},
       2,
       {3, 0, 0, 0, 0, 0, 0, 1}},
      {"wrap-around: a key homed at 1 stays when the gap is at 0",
       {{1, 7}, {2, 7}, {3, 1}},
       2,
       {0, 3, 0, 0, 0, 0, 0, 1}},
  };
  for (const erase_case& c : cases) {
    SCOPED_TRACE(c.what);
    table t = eight_slots();
    for (const placed& p : c.inserted) table_place(t, {p.key, p.home, p.key * 10});
    std::uint32_t erased_home = 0;
    for (const placed& p : c.inserted)
      if (p.key == c.erased) erased_home = p.home;
    erase_key(t, c.erased, erased_home);
    std::vector<std::uint32_t> keys;
    for (const test_slot& s : t.slots) keys.push_back(s.key);
    EXPECT_EQ(keys, c.slots_after);
    EXPECT_EQ(t.used, c.inserted.size() - 1);
    EXPECT_EQ(find_key(t, c.erased, erased_home), nullptr);
    for (const placed& p : c.inserted) {
      if (p.key == c.erased) continue;
      const test_slot* s = find_key(t, p.key, p.home);
      ASSERT_NE(s, nullptr) << "key " << p.key;
      EXPECT_EQ(s->value, p.key * 10);
    }
  }
}

TEST(OpenTable, FindStopsAtTheFirstFreeSlotAndWrapsAround) {
  table t = eight_slots();
  EXPECT_EQ(find_key(t, 1, 6), nullptr);
  table_place(t, {1, 6, 10});
  table_place(t, {2, 6, 20});
  table_place(t, {3, 6, 30});  // slot 0
  EXPECT_EQ(t.slots[0].key, 3u);
  EXPECT_EQ(find_key(t, 3, 6)->value, 30u);
  // Homed at 0, it probes on from there; the probe from 6 passes over it.
  table_place(t, {4, 0, 40});
  EXPECT_EQ(t.slots[1].key, 4u);
  EXPECT_EQ(find_key(t, 4, 0)->value, 40u);
  EXPECT_EQ(find_key(t, 4, 6)->value, 40u);
  // From a home behind the cluster the probe ends at once.
  EXPECT_EQ(find_key(t, 4, 2), nullptr);
  EXPECT_EQ(find_key(t, 5, 6), nullptr);
}

TEST(OpenTable, ProbeShowsMatchEverySlotOfTheRunInOrder) {
  table t = eight_slots();
  for (std::uint32_t k = 1; k <= 3; ++k) table_place(t, {k, 5, 0});
  std::vector<std::uint32_t> seen;
  const std::size_t i = table_probe(t, 5, [&](const test_slot& s) {
    seen.push_back(s.key);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(i, 0u);  // the free slot behind the run, past the end
}

TEST(OpenTable, GrowsAtItsLoadLimitAndKeepsEveryKey) {
  table t;
  EXPECT_EQ(find_key(t, 1, 1), nullptr);  // no slots at all
  std::vector<std::size_t> sizes;
  for (std::uint32_t k = 1; k <= 200; ++k) {
    const std::size_t before = t.slots.size();
    // Homes that crowd: many keys share one, and the top bits differ.
    table_insert(t, {k, k % 7 + (k << 20), k});
    if (t.slots.size() != before) {
      sizes.push_back(t.slots.size());
      // Three in four at most: the key that made it grow did not fit.
      EXPECT_GT(k * 4, before * 3);
    }
    EXPECT_LE(t.used * 4, t.slots.size() * 3);
    for (std::uint32_t j = 1; j <= k; ++j) {
      const test_slot* s = find_key(t, j, j % 7 + (j << 20));
      ASSERT_NE(s, nullptr) << "key " << j << " after inserting " << k;
      ASSERT_EQ(s->value, j);
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 16, 32, 64, 128, 256, 512}));
  EXPECT_EQ(t.used, 200u);
}

TEST(OpenTable, MakeRoomSaysWhenPositionsWentStale) {
  table t;
  EXPECT_TRUE(table_make_room(t));  // an empty table gets its first slots
  EXPECT_EQ(t.slots.size(), 8u);
  for (std::uint32_t k = 1; k <= 6; ++k) {
    EXPECT_FALSE(table_make_room(t)) << "key " << k;
    table_place(t, {k, k, k});
  }
  EXPECT_TRUE(table_make_room(t));  // a seventh would pass three in four
  EXPECT_EQ(t.slots.size(), 16u);
}

// Random inserts, overwrites, lookups and erases against std::unordered_map.
// Five homes near the end of the slot array, whatever its size, so that the
// clusters merge and wrap around.
TEST(OpenTable, AgreesWithAStandardMap) {
  std::mt19937 random(20261225);
  table t;
  std::unordered_map<std::uint32_t, std::uint32_t> model;
  const auto home = [](std::uint32_t key) {
    return static_cast<std::uint32_t>(0xfffffff0u + finish_hash(key) % 5);
  };
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t key = 1 + random() % 300;
    const std::uint32_t value = static_cast<std::uint32_t>(random());
    test_slot* s = table_find(t, home(key), [&](const test_slot& x) { return x.key == key; });
    switch (random() % 3) {
      case 0:  // insert or overwrite
        if (s != nullptr)
          s->value = value;
        else
          table_insert(t, {key, home(key), value});
        model[key] = value;
        break;
      case 1:  // erase
        if (s != nullptr) table_erase(t, table_index(t, *s));
        ASSERT_EQ(model.erase(key), s != nullptr ? std::size_t{1} : std::size_t{0})
            << "step " << step;
        break;
      default:  // look up
        ASSERT_EQ(s != nullptr, model.count(key) == 1) << "step " << step;
        if (s != nullptr) {
          ASSERT_EQ(s->value, model[key]) << "step " << step;
        }
        break;
    }
    ASSERT_EQ(t.used, model.size()) << "step " << step;
  }
  for (const auto& [key, value] : model) {
    const test_slot* s = find_key(t, key, home(key));
    ASSERT_NE(s, nullptr) << "key " << key;
    EXPECT_EQ(s->value, value);
  }
}

TEST(OpenTable, FoldedHashIgnoresTheCaseOfAsciiLettersOnly) {
  struct row {
    std::string_view a, b;
    bool alike;
  };
  const std::vector<row> rows = {
      {"index.htm"sv, "INDEX.HTM"sv, true},
      {"a-much-longer-name-than-eight.html"sv, "A-MUCH-LONGER-NAME-THAN-EIGHT.HTML"sv, true},
      {"@[`{"sv, "@[`{"sv, true},
      {"@"sv, "`"sv, false},  // 0x40 and 0x60 differ by the case bit, yet are no letters
      {"["sv, "{"sv, false},
      {"\xe9"sv, "\xc9"sv, false},  // bytes from 0x80 have no case
      {"ab"sv, "ab\0"sv, false},    // the length counts
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + std::string(r.b));
    const std::uint64_t ha = finish_hash(hash_bytes<true>(1, r.a));
    const std::uint64_t hb = finish_hash(hash_bytes<true>(1, r.b));
    EXPECT_EQ(ha == hb, r.alike);
  }
  EXPECT_NE(hash_bytes<false>(1, "index.htm"), hash_bytes<false>(1, "INDEX.HTM"));
}

}  // namespace
}  // namespace tarnwick
