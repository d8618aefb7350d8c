// Storage running out in the middle of a creation. This file replaces the
// global operator new of the store test binary with one that can be told to
// fail the k-th allocation from now; unarmed it is plain malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "store/entry.h"

namespace {
std::atomic<long> allocations_until_failure{-1};
}

void* operator new(std::size_t n) {
  long left = allocations_until_failure.load();
  if (left == 0) {
    allocations_until_failure = -1;
    throw std::bad_alloc();
  }
  if (left > 0) allocations_until_failure = left - 1;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnwick {
namespace {

std::vector<const entry*> walk(const entry* e) {
  std::vector<const entry*> out;
  for (; e != nullptr; e = e->next) out.push_back(e);
  return out;
}

// Long strings, so that every copy needs storage of its own.
const std::string f = "NEWPAGE1.HTM-with-a-long-tail";
const std::string site = "http://a-rather-long-host-name.example";
const std::string page = "/a/directory/path/long/enough/";
const std::string name = "a-file-name-that-is-long";
const std::string extn = ".html-and-more-characters";
const std::string ref = "#a-fragment-that-is-long";

struct kind_case {
  const char* label;
  bool page;
};

TEST(define_out_of_storage, every_failure_point_leaves_the_store_as_it_was) {
  const kind_case kinds[] = {{"define_page", true}, {"define_image", false}};
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(k.label);
    entry_store st;
    define_page(st, "OLD.HTM", "http://old", "/", "old", ".htm", "");
    define_image(st, "OLD.GIF", "http://old", "/", "old", ".gif");
    int failures = 0;
    for (long at = 0; at < 200; ++at) {
      SCOPED_TRACE("failing allocation " + std::to_string(at));
      const std::vector<const entry*> pages = walk(st.plist), images = walk(st.ilist);
      const std::size_t stored = st.storage.size();
      allocations_until_failure = at;
      if (k.page)
        define_page(st, f, site, page, name, extn, ref);
      else
        define_image(st, f, site, page, name, extn);
      const bool armed_still = allocations_until_failure.load() >= 0;
      allocations_until_failure = -1;
      if (armed_still) {
        // Creation needed fewer allocations than `at`: it succeeded.
        ASSERT_NE(st.temp, nullptr);
        EXPECT_EQ(st.temp->filename, f);
        entry* head = k.page ? st.plist : st.ilist;
        EXPECT_EQ(search(st, head, site, page, name), st.temp);
        EXPECT_EQ(search_fn(st, head, f), st.temp);
        break;
      }
      ++failures;
      EXPECT_EQ(st.temp, nullptr);
      ASSERT_EQ(walk(st.plist), pages);
      ASSERT_EQ(walk(st.ilist), images);
      EXPECT_EQ(st.storage.size(), stored);
      EXPECT_EQ(st.pnext, pages.back());
      EXPECT_EQ(st.inext, images.back());
      // No index names an entry that is not on its list.
      EXPECT_EQ(search(st, st.plist, site, page, name), nullptr);
      EXPECT_EQ(search_fn(st, st.plist, f), nullptr);
      EXPECT_EQ(search_fn(st, st.ilist, f), nullptr);
    }
    // The six (five) string copies alone give that many failure points.
    EXPECT_GE(failures, k.page ? 6 : 5);
  }
}

}  // namespace
}  // namespace tarnwick
