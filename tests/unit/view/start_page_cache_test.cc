// The start pages kept: found only for the state and query they were made
// for, dropped with their state, and bounded in count and in bytes however
// many queries come.
#include "view/start_page_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace tarnwick::view {
namespace {

std::shared_ptr<snapshot> some_state() {
  auto s = std::make_shared<snapshot>();
  s->c = std::make_unique<collection>();
  return s;
}

std::shared_ptr<const served_start_page> page_of(const std::string& body) {
  auto p = std::make_shared<served_start_page>();
  p->keep_head = "HTTP/1.1 200 OK\r\n\r\n";
  p->close_head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  p->body = body;
  return p;
}

start_query filter_query(const std::string& filter) {
  start_query q;
  q.filter = filter;
  return q;
}

TEST(StartPageCache, FoundOnlyForItsStateAndQuery) {
  start_page_cache cache;
  auto state = some_state(), other = some_state();
  start_query q;
  q.pages_at = 2;
  EXPECT_EQ(cache.find(*state, q), nullptr);
  auto page = page_of("two");
  cache.keep(state, q, page);
  EXPECT_EQ(cache.find(*state, q), page);
  EXPECT_EQ(cache.find(*other, q), nullptr);
  EXPECT_EQ(cache.find(*state, start_query{}), nullptr);
  start_query q3 = q;
  q3.images_at = 3;
  EXPECT_EQ(cache.find(*state, q3), nullptr);

  // The first page of a new state drops the old state's.
  cache.keep(other, start_query{}, page_of("other"));
  EXPECT_EQ(cache.pages(), 1u);
  EXPECT_EQ(cache.find(*state, q), nullptr);
  EXPECT_EQ(cache.find(*other, start_query{})->body, "other");
}

// A state that is gone is never taken for a new one made where it lay.
TEST(StartPageCache, AStateGoneLeavesNothingFound) {
  start_page_cache cache;
  auto state = some_state();
  cache.keep(state, start_query{}, page_of("old"));
  const snapshot* where = state.get();
  state.reset();
  // Likely at the same address: the allocator hands the block back.
  auto next = some_state();
  SCOPED_TRACE(next.get() == where ? "same address" : "another address");
  EXPECT_EQ(cache.find(*next, start_query{}), nullptr);
}

TEST(StartPageCache, KeysTellEveryQueryApart) {
  start_query a, b;
  a.filter = "1 1 1 1 x";
  b.pages_at = 1;
  b.filter = "x";
  std::set<std::string> keys;
  const start_query queries[] = {
      start_query{},
      a,
      b,
      filter_query("1"),
      filter_query(std::string("a\0b", 3)),
      filter_query(std::string("a\0c", 3)),
      filter_query(" 1 1 1 1 x"),
  };
  for (const start_query& q : queries) keys.insert(start_page_key(q));
  start_query m;
  m.missing_at = 2;
  start_query o;
  o.orphans_at = 2;
  start_query i;
  i.images_at = 2;
  keys.insert(start_page_key(m));
  keys.insert(start_page_key(o));
  keys.insert(start_page_key(i));
  EXPECT_EQ(keys.size(), std::size(queries) + 3);
}

// A client walking through a great many filters finds the cache no
// bigger; the page asked for again stays, the oldest go.
TEST(StartPageCache, BoundedInCountAndBytes) {
  start_page_cache cache;
  auto state = some_state();
  cache.keep(state, filter_query("kept"), page_of("kept"));
  for (int k = 0; k < 1000; ++k) {
    cache.keep(state, filter_query("f" + std::to_string(k)), page_of("page"));
    ASSERT_NE(cache.find(*state, filter_query("kept")), nullptr) << k;
  }
  EXPECT_EQ(cache.pages(), start_pages_kept);
  EXPECT_EQ(cache.find(*state, filter_query("f0")), nullptr);
  EXPECT_NE(cache.find(*state, filter_query("f999")), nullptr);

  const std::string big(start_page_bytes_kept / 5, 'b');
  for (int k = 0; k < 20; ++k) {
    cache.keep(state, filter_query("big" + std::to_string(k)), page_of(big));
    ASSERT_LE(cache.bytes(), start_page_bytes_kept) << k;
  }
  EXPECT_NE(cache.find(*state, filter_query("big19")), nullptr);
  EXPECT_EQ(cache.find(*state, filter_query("big0")), nullptr);

  // One page past the whole limit is served, never kept.
  cache.keep(state, filter_query("huge"), page_of(std::string(start_page_bytes_kept + 1, 'h')));
  EXPECT_EQ(cache.find(*state, filter_query("huge")), nullptr);
  EXPECT_LE(cache.bytes(), start_page_bytes_kept);
}

// The first one kept stays when two threads made the same page at once.
TEST(StartPageCache, TheFirstOfTwoAlikeStays) {
  start_page_cache cache;
  auto state = some_state();
  auto first = page_of("same");
  cache.keep(state, start_query{}, first);
  cache.keep(state, start_query{}, page_of("same"));
  EXPECT_EQ(cache.find(*state, start_query{}), first);
  EXPECT_EQ(cache.pages(), 1u);
}

}  // namespace
}  // namespace tarnwick::view
