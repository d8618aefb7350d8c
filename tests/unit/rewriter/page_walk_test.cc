#include "rewriter/page_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

entry* ref_next_page(const entry_store& st) {
  entry* e = st.first_page;
  while (e && e->done) e = e->next;
  return e;
}

TEST(GetNextPage, empty_list_and_all_done) {
  entry_store st;
  page_walk walk;
  walk.current = reinterpret_cast<entry*>(&st);  // any stale value
  get_next_page(st, walk);
  EXPECT_EQ(walk.current, nullptr);
  define_page(st, "A.HTM", "s", "p", "a", "", "");
  define_page(st, "B.HTM", "s", "p", "b", "", "");
  get_next_page(st, walk);
  EXPECT_EQ(walk.current, st.first_page);
  st.first_page->done = 1;
  st.page_tail->done = 1;
  get_next_page(st, walk);
  EXPECT_EQ(walk.current, nullptr);
  get_next_page(st, walk);
  EXPECT_EQ(walk.current, nullptr);
  // A page appended once all were done is the next one.
  define_page(st, "C.HTM", "s", "p", "c", "", "");
  get_next_page(st, walk);
  EXPECT_EQ(walk.current, st.page_tail);
}

// The page pass: pages processed in order; some processing appends fragment
// entries, which the same pass reaches after all earlier ones.
TEST(GetNextPage, fragments_appended_during_the_pass_are_reached) {
  entry_store st;
  page_walk walk;
  for (char c = 'A'; c <= 'E'; ++c)
    define_page(st, std::string(1, c) + ".HTM", "s", "/", std::string(1, c), ".htm", "");
  std::vector<std::string> order;
  for (get_next_page(st, walk); walk.current != nullptr; get_next_page(st, walk)) {
    entry* e = walk.current;
    order.push_back(std::string(e->filename) + std::string(e->ref));
    e->done = 1;
    if (e->ref.empty() && (e->filename == "B.HTM" || e->filename == "D.HTM")) {
      define_page(st, e->filename, e->site, e->page, e->name, e->extn, "#f1");
      define_page(st, e->filename, e->site, e->page, e->name, e->extn, "#f2");
    }
    ASSERT_LT(order.size(), 50u);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"A.HTM", "B.HTM", "C.HTM", "D.HTM", "E.HTM",
                                             "B.HTM#f1", "B.HTM#f2", "D.HTM#f1", "D.HTM#f2"}));
}

// Pages marked done out of order (another walk may mark them): the result is
// always the first page from the head that is not done.
TEST(GetNextPage, first_not_done_from_the_head) {
  entry_store st;
  page_walk walk;
  for (int i = 0; i < 6; ++i)
    define_page(st, std::to_string(i), "s", "/", std::to_string(i), "", "");
  std::vector<entry*> e;
  for (entry* p = st.first_page; p; p = p->next) e.push_back(p);
  const int marks[] = {3, 1, 0, 2, 5, 4};
  for (int m : marks) {
    SCOPED_TRACE(m);
    e[m]->done = 1;
    get_next_page(st, walk);
    EXPECT_EQ(walk.current, ref_next_page(st));
  }
  EXPECT_EQ(walk.current, nullptr);
}

// The page the walk resumes at is dropped (fragment entries of a page left
// as it was): it resumes at the page before, and reaches what comes later.
TEST(GetNextPage, resumes_before_a_dropped_page) {
  entry_store st;
  page_walk walk;
  define_page(st, "A.HTM", "s", "/", "a", "", "");
  define_page(st, "B.HTM", "s", "/", "b", "", "");
  st.first_page->done = 1;
  get_next_page(st, walk);
  ASSERT_EQ(walk.current, st.page_tail);
  entry* b = walk.current;
  b->done = 1;
  drop_entries(st, {b}, &walk.resume);
  EXPECT_EQ(walk.resume, st.first_page);
  define_page(st, "C.HTM", "s", "/", "c", "", "");
  get_next_page(st, walk);
  ASSERT_NE(walk.current, nullptr);
  EXPECT_EQ(walk.current->filename, "C.HTM");
}

}  // namespace
}  // namespace tarnwick
