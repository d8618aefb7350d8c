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
// Not inlined: an optimising compiler that sees free() behind a delete
// expression would take the pair for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tarnwick {
namespace {

std::vector<const entry*> walk(const entry* e) {
  std::vector<const entry*> out;
  for (; e != nullptr; e = e->next) out.push_back(e);
  return out;
}

// Long strings, so that no copy fits in a small-string buffer.
const std::string long_site = "http://a-rather-long-host-name.example";
const std::string long_page = "/a/directory/path/long/enough/";
const std::string long_name = "a-file-name-that-is-long";
const std::string long_extn = ".html-and-more-characters";

struct fields {
  std::string f, site, page, name, extn, ref;
};

// The n-th new entry: fresh names, a few sites, pages and extensions that
// repeat, every fifth one a fragment of the one before (the same five
// strings again), and once a name far longer than the rest.
fields fields_of(int n, const fields& before) {
  if (n % 5 == 4) {
    fields x = before;
    x.ref = "#fragment-" + std::to_string(n);
    return x;
  }
  fields x;
  x.f = "NEWPAGE" + std::to_string(n) + ".HTM-with-a-long-tail";
  x.site = long_site + std::to_string(n % 3);
  x.page = long_page + std::to_string(n % 7);
  x.name = n == 100 ? std::string(20000, 'n') : long_name + std::to_string(n);
  x.extn = long_extn + std::to_string(n % 2);
  x.ref = n % 2 ? "" : "#a-fragment-that-is-long";
  return x;
}

struct kind_case {
  const char* label;
  bool page;
};

// Thousands of creations, each tried with every one of its allocations
// failing in turn: on the way the string chunks, the tables and the record
// storage all have to grow, so every kind of growth fails somewhere.
TEST(DefineOutOfStorage, every_failure_point_leaves_the_store_as_it_was) {
  const kind_case kinds[] = {{"define_page", true}, {"define_image", false}};
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(k.label);
    entry_store st;
    define_page(st, "OLD.HTM", "http://old", "/", "old", ".htm", "");
    define_image(st, "OLD.GIF", "http://old", "/", "old", ".gif");
    std::vector<fields> made;          // what each entry of the list was made from
    std::vector<const entry*> firsts;  // earliest entry of each made key
    int failures = 0;
    fields before;
    for (int n = 0; n < 5000; ++n) {  // past four chunks of entries
      SCOPED_TRACE("entry " + std::to_string(n));
      const fields x = fields_of(n, before);
      before = x;
      const bool repeat = n % 5 == 4;
      const entry* earliest = repeat ? firsts.back() : nullptr;
      for (long at = 0;; ++at) {
        ASSERT_LT(at, 200);
        SCOPED_TRACE("failing allocation " + std::to_string(at));
        const std::vector<const entry*> pages = walk(st.first_page), images = walk(st.first_image);
        const std::size_t stored = st.storage.size();
        allocations_until_failure = at;
        if (k.page)
          define_page(st, x.f, x.site, x.page, x.name, x.extn, x.ref);
        else
          define_image(st, x.f, x.site, x.page, x.name, x.extn);
        const bool armed_still = allocations_until_failure.load() >= 0;
        allocations_until_failure = -1;
        entry* head = k.page ? st.first_page : st.first_image;
        if (armed_still) {
          // Creation needed fewer allocations than `at`: it succeeded.
          ASSERT_NE(st.last_defined, nullptr);
          EXPECT_EQ(st.last_defined->filename, x.f);
          EXPECT_EQ(st.last_defined->name, x.name);
          EXPECT_EQ(st.last_defined->ref, k.page ? x.ref : "");
          const entry* want = repeat ? earliest : st.last_defined;
          EXPECT_EQ(find_by_url(st, head, x.site, x.page, x.name), want);
          EXPECT_EQ(find_by_filename(st, head, x.f), want);
          if (!repeat) firsts.push_back(st.last_defined);
          made.push_back(x);
          break;
        }
        ++failures;
        EXPECT_EQ(st.last_defined, nullptr);
        ASSERT_EQ(walk(st.first_page), pages);
        ASSERT_EQ(walk(st.first_image), images);
        EXPECT_EQ(st.storage.size(), stored);
        EXPECT_EQ(st.page_tail, pages.back());
        EXPECT_EQ(st.image_tail, images.back());
        // No index names an entry that is not on its list.
        EXPECT_EQ(find_by_url(st, st.first_page, x.site, x.page, x.name), earliest);
        EXPECT_EQ(find_by_filename(st, head, x.f), earliest);
        EXPECT_EQ(find_by_filename(st, k.page ? st.first_image : st.first_page, x.f), nullptr);
      }
    }
    // Every entry still holds what it was made from: no string moved.
    const std::vector<const entry*> list = walk(k.page ? st.first_page : st.first_image);
    ASSERT_EQ(list.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      const entry& e = *list[i + 1];
      EXPECT_EQ(e.filename, made[i].f);
      EXPECT_EQ(e.site, made[i].site);
      EXPECT_EQ(e.page, made[i].page);
      EXPECT_EQ(e.name, made[i].name);
      EXPECT_EQ(e.extn, made[i].extn);
      EXPECT_EQ(e.ref, k.page ? made[i].ref : "");
    }
    // Chunks, tables and record blocks grew many times over.
    EXPECT_GE(failures, 30);
  }
}

}  // namespace
}  // namespace tarnwick
