/*
 * Exercises the entry store by comparing it with simple code that shares nothing with its indexes.
 * Small tables of searches and drops run against a fixed set of eight entries, then random
 * sequences of creating, searching and dropping run against plain walks along `next` and vectors
 * kept in creation order. Pages and images form two separate lists inside one store, and much of
 * what is checked is how the two meet: a search that starts at the head of the page list goes on
 * into the images, one started elsewhere does not. The page pass keeps its own position between
 * calls, so a drop made during a pass has to be given that position too.
 */
#include "store/entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rewriter/page_walk.h"

namespace tarnwick {
namespace {

// Stops at 10000 entries, so a list that a faulty drop has linked into a ring gives a failed
// comparison instead of a test that never ends. The lists compared through it must therefore stay
// below that length.
std::vector<const entry*> walk(const entry* head) {
  std::vector<const entry*> out;
  for (; head != nullptr && out.size() < 10000; head = head->next) out.push_back(head);
  return out;
}

// What every lookup must return: the plain walk along `next` with the
// comparison of the lookup rule, written out independently here.
bool ref_equal(std::string_view a, std::string_view b) {
  // The sizes are compared first, which keeps `b[i]` in range below and makes a prefix unequal:
  // "inde" never matches "index".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only a to z, by subtracting 32: 'a' (97) becomes 'A' (65). Digits, punctuation and
    // bytes from 0x80 up come back unchanged, so they match only themselves.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}
// Gives the first match from the starting entry onwards, so of several entries with equal keys the
// earliest one behind the start wins. The three parts are compared one by one and never joined.
entry* ref_walk_key(entry* from, const std::string& s, const std::string& p, const std::string& n) {
  for (; from; from = from->next)
    if (ref_equal(from->site, s) && ref_equal(from->page, p) && ref_equal(from->name, n))
      return from;
  return nullptr;
}
entry* ref_search(entry_store& st, entry* list, const std::string& s, const std::string& p,
                  const std::string& n) {
  entry* found = ref_walk_key(list, s, p, n);
  // The images are searched only when the search began at the head of the page list. With no pages
  // that head is null, so a null start then counts as the page list and still reaches the images;
  // once a page exists, a null start finds nothing.
  if (!found && list == st.first_page) found = ref_walk_key(st.first_image, s, p, n);
  return found;
}
// A filename search stays in the list it was given. Unlike the search by key it has no second list
// to turn to, whatever the start.
entry* ref_search_fn(entry* list, const std::string& f) {
  for (; list; list = list->next)
    if (ref_equal(list->filename, f)) return list;
  return nullptr;
}
// Starts from the head on each call and remembers nothing. That makes it a fair measure for the
// page pass, which resumes from a stored position: a resume that skipped a page not yet done would
// give a different entry.
entry* ref_next_page(entry_store& st) {
  entry* e = st.first_page;
  while (e && e->done) e = e->next;
  return e;
}

// A store with pages P1..P4 and images I1..I4, named by filename.
struct sample_store {
  entry_store st;
  // Pages and images are created in mixed order on purpose, so that a list which followed overall
  // creation order instead of its own kind would show up. Many cases below rest on the duplicates:
  // P3 repeats the key of P1, I4 that of I3 in other letter case, and I2 that of P2 across the two
  // lists. A change here has to be carried through every table that uses this store.
  sample_store() {
    define_page(st, "P1.HTM", "http://a", "/d/", "index", ".html", "");
    define_page(st, "P2.HTM", "http://a", "/d/", "other", ".htm", "");
    define_image(st, "I1.GIF", "http://a", "/d/", "logo", ".gif");
    define_page(st, "P3.HTM", "http://a", "/d/", "index", ".htm", "#sec");  // same key as P1
    define_image(st, "I2.GIF", "http://a", "/d/", "other", ".gif");         // key of P2 too
    define_image(st, "I3.JPG", "http://b", "/", "pic", ".jpg");
    define_image(st, "I4.JPG", "http://b", "/", "PIC", ".png");  // key of I3
    define_page(st, "P4.HTM", "", "", "", "", "#top");           // empty key
  }
  // Searches the storage and not the lists, so the expected entry does not depend on the links
  // under test. The comparison is exact as to letter case, and of several equal filenames the
  // first in storage is given.
  entry* by_name(const std::string& f) {
    for (entry& e : st.storage)
      if (e.filename == f) return &e;
    return nullptr;
  }
};

TEST(Define, lists_in_creation_order_with_fresh_flags) {
  sample_store s;
  std::vector<std::string> pages, images;
  for (const entry* e : walk(s.st.first_page)) pages.emplace_back(e->filename);
  for (const entry* e : walk(s.st.first_image)) images.emplace_back(e->filename);
  EXPECT_EQ(pages, (std::vector<std::string>{"P1.HTM", "P2.HTM", "P3.HTM", "P4.HTM"}));
  EXPECT_EQ(images, (std::vector<std::string>{"I1.GIF", "I2.GIF", "I3.JPG", "I4.JPG"}));
  // P4 is the last entry created, so it is both the page tail and the last defined one. I4 ends
  // the image list although a page was created after it.
  EXPECT_EQ(s.st.page_tail, s.by_name("P4.HTM"));
  EXPECT_EQ(s.st.image_tail, s.by_name("I4.JPG"));
  EXPECT_EQ(s.st.last_defined, s.by_name("P4.HTM"));
  for (const entry& e : s.st.storage) {
    SCOPED_TRACE(e.filename);
    EXPECT_EQ(e.done, 0);
    EXPECT_EQ(e.refd, 0);
  }
  EXPECT_EQ(s.by_name("I1.GIF")->ref, "");
  EXPECT_EQ(s.by_name("P3.HTM")->ref, "#sec");
  EXPECT_EQ(s.by_name("P3.HTM")->extn, ".htm");
}

TEST(Define, copies_the_callers_buffers_and_repeats_make_two_entries) {
  entry_store st;
  std::string f = "A.HTM", site = "http://h", page = "/", name = "a", extn = ".htm";
  define_page(st, f, site, page, name, extn, "");
  entry* first = st.last_defined;
  // The new text has the same length as "A.HTM", so it can overwrite the string's bytes where they
  // are. An entry that only pointed into the caller's buffer would now read "XXXXX".
  f = "XXXXX";
  site = "changed";
  // Every field equals the first entry's, yet a second entry must be made: the list grows to two,
  // and the search by key keeps giving the earlier one.
  define_page(st, "A.HTM", "http://h", "/", "a", ".htm", "");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->filename, "A.HTM");
  EXPECT_EQ(first->site, "http://h");
  EXPECT_EQ(walk(st.first_page).size(), 2u);
  EXPECT_NE(st.last_defined, first);
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "a"), first);
}

struct search_case {
  const char* label;
  const char* from;  // "first_page", "first_image", "null" or a filename to start at
  const char* site;
  const char* page;
  const char* name;
  const char* want;  // filename, or "" for null
};

const search_case search_cases[] = {
    {"page list finds a page", "first_page", "http://a", "/d/", "other", "P2.HTM"},
    {"earliest of equal keys", "first_page", "http://a", "/d/", "index", "P1.HTM"},
    {"letter case ignored", "first_page", "HTTP://A", "/D/", "INDEX", "P1.HTM"},
    {"page list falls back to images", "first_page", "http://b", "/", "pic", "I3.JPG"},
    {"fallback keeps earliest image", "first_page", "http://B", "/", "Pic", "I3.JPG"},
    {"page wins over an earlier image", "first_page", "http://c", "/", "late", "P5.HTM"},
    {"image list never gives a page", "first_image", "http://a", "/d/", "index", ""},
    {"image list finds image", "first_image", "http://a", "/d/", "other", "I2.GIF"},
    {"image list earliest", "first_image", "http://b", "/", "PIC", "I3.JPG"},
    {"empty key", "first_page", "", "", "", "P4.HTM"},
    {"missing key in both", "first_page", "http://a", "/d/", "nothing", ""},
    {"parts do not run together", "first_page", "http://a/d/", "", "index", ""},
    {"parts do not run together 2", "first_page", "http://a", "/d/index", "", ""},
    {"longer string is not equal", "first_page", "http://a", "/d/", "indexx", ""},
    {"shorter string is not equal", "first_page", "http://a", "/d/", "inde", ""},
    {"high bytes are not folded", "first_page", "http://a", "/d/", "\xC9ndex", ""},
    {"walk from inside the page list", "P2.HTM", "http://a", "/d/", "index", "P3.HTM"},
    {"walk from inside: no fallback", "P2.HTM", "http://b", "/", "pic", ""},
    {"walk from inside the image list", "I2.GIF", "http://b", "/", "pic", "I3.JPG"},
    {"walk from inside misses earlier", "I4.JPG", "http://a", "/d/", "logo", ""},
    {"null start is not the page list", "null", "http://b", "/", "pic", ""},
};

TEST(FindByUrl, cases) {
  sample_store s;
  // An image, then a page of the same key: the page list is searched first.
  define_image(s.st, "I5.GIF", "http://c", "/", "late", ".gif");
  // I5 is older than P5 and has the same key, so a lookup that chose by age across both lists
  // would give I5. The "late" row expects P5.
  define_page(s.st, "P5.HTM", "http://c", "/", "late", ".htm", "");
  for (const search_case& c : search_cases) {
    SCOPED_TRACE(c.label);
    entry* from = nullptr;
    // Held as a string because comparing two `const char*` values would compare addresses, not
    // text.
    const std::string f = c.from;
    if (f == "first_page")
      from = s.st.first_page;
    else if (f == "first_image")
      from = s.st.first_image;
    else if (f != "null")
      from = s.by_name(f);
    entry* got = find_by_url(s.st, from, c.site, c.page, c.name);
    // An empty `want` stands for "nothing found"; it is tested by its first character and never
    // looked up as a filename.
    entry* want = *c.want ? s.by_name(c.want) : nullptr;
    EXPECT_EQ(got, want) << (got ? got->filename.view() : "null");
  }
}

TEST(FindByUrl, symbols_fold_only_letters) {
  entry_store st;
  // Each symbol in this site is 0x20 below its partner in the second search: '@' is 0x40 and '`'
  // is 0x60, '[' is 0x5B and '{' is 0x7B. Folding by clearing that bit in every byte would make
  // the two sites equal. The first search also turns x into X, to show that letters do still fold.
  define_page(st, "A.HTM", "@[\\]^", "/", "x", "", "");
  EXPECT_EQ(find_by_url(st, st.first_page, "@[\\]^", "/", "X"), st.first_page);
  EXPECT_EQ(find_by_url(st, st.first_page, "`{|}~", "/", "x"), nullptr);
}

// Parts and a local name longer than a machine word, with the letter case
// turned at every position: equal. With a byte turned into its neighbour
// across the edges of a-z (or a byte from 0x80 up): not equal.
TEST(FindByUrl, folding_covers_every_position_of_long_parts) {
  // 37 characters, which is four words of eight bytes and five bytes over, so a comparison that
  // works word by word has to get both the whole words and the rest right. It holds every letter
  // as well as digits and punctuation.
  const std::string base = "http://abcdefghijklmnopqrstuvwxyz0123";
  entry_store st;
  define_page(st, "A.HTM", base, base, base, "", "");
  define_image(st, "I.GIF", base, base, "\xE1\x7B\x40", "");
  // The key of this page differs from the first one's, so it adds a long filename without
  // disturbing the searches by key. The pointer is kept because the filename searches below must
  // give exactly this entry.
  define_page(st, base, "s", "/", "long", "", "");  // a local name as long as the parts
  entry* long_file = st.page_tail;
  for (std::size_t i = 0; i < base.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    std::string up = base;
    // At a position that holds no letter the string stays equal to `base`, and the searches must
    // still succeed.
    up[i] = static_cast<char>(up[i] >= 'a' && up[i] <= 'z' ? up[i] - 32 : up[i]);
    EXPECT_EQ(find_by_url(st, st.first_page, up, base, base), st.first_page);
    EXPECT_EQ(find_by_url(st, st.first_page, base, up, base), st.first_page);
    EXPECT_EQ(find_by_url(st, st.first_page, base, base, up), st.first_page);
    EXPECT_EQ(find_by_filename(st, st.first_page, up), long_file);
    // The first four are the neighbours of the letter ranges: 0x40 and 0x5B stand just outside
    // A-Z, 0x60 and 0x7B just outside a-z. The last two are 'A' and 'a' with the top bit set. None
    // of them occurs in `base`, so putting one in must break the match at every position.
    for (char other : {'\x40', '\x5B', '\x60', '\x7B', '\xC1', '\xE1'}) {
      std::string changed = base;
      changed[i] = other;
      EXPECT_EQ(find_by_url(st, st.first_page, base, changed, base), nullptr) << int(other);
      EXPECT_EQ(find_by_filename(st, st.first_page, changed), nullptr) << int(other);
    }
  }
  // No page has this name, so the search goes on to the image. Each of the three searches after it
  // moves one byte by 0x20 (0xE1 to 0xC1, 0x7B to 0x5B, 0x40 to 0x60) and must find nothing, as
  // none of these bytes is a letter.
  EXPECT_EQ(find_by_url(st, st.first_page, base, base, "\xE1\x7B\x40"), st.first_image);
  EXPECT_EQ(find_by_url(st, st.first_page, base, base, "\xC1\x7B\x40"), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_page, base, base, "\xE1\x5B\x40"), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_page, base, base, "\xE1\x7B\x60"), nullptr);
}

TEST(FindByUrl, empty_lists) {
  entry_store st;
  EXPECT_EQ(find_by_url(st, st.first_page, "", "", ""), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_image, "", "", ""), nullptr);
  EXPECT_EQ(find_by_filename(st, st.first_page, ""), nullptr);
  // Only images: a search of the (empty) page list searches the images.
  define_image(st, "I.GIF", "http://h", "/", "i", ".gif");
  // `first_page` is null here, and the image is still found, because a null start equals the head
  // of an empty page list. The table above has the opposite case, a null start while pages exist.
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "I"), st.first_image);
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "j"), nullptr);
}

struct fn_case {
  const char* label;
  const char* from;
  const char* filename;
  const char* want;
};

const fn_case fn_cases[] = {
    {"exact", "first_page", "P2.HTM", "P2.HTM"},
    {"letter case", "first_page", "p2.htm", "P2.HTM"},
    {"no fallback to images", "first_page", "I1.GIF", ""},
    {"image list", "first_image", "i3.jpg", "I3.JPG"},
    {"image list never gives a page", "first_image", "P1.HTM", ""},
    {"prefix is not equal", "first_page", "P2.HT", ""},
    {"from inside", "P3.HTM", "p4.htm", "P4.HTM"},
    {"from inside misses earlier", "P3.HTM", "P1.HTM", ""},
    {"empty name", "first_page", "", ""},
};

TEST(FindByFilename, cases) {
  sample_store s;
  // Has another key but the filename of an existing page, so the rows that look for P2 also check
  // that the earlier of two equal filenames is given.
  define_page(s.st, "P2.HTM", "http://c", "/", "dup", ".htm", "");  // P2 again, later
  for (const fn_case& c : fn_cases) {
    SCOPED_TRACE(c.label);
    const std::string f = c.from;
    entry* from = f == "first_page"    ? s.st.first_page
                  : f == "first_image" ? s.st.first_image
                                       : s.by_name(f);
    entry* got = find_by_filename(s.st, from, c.filename);
    entry* want = *c.want ? s.by_name(c.want) : nullptr;  // by_name gives the earliest
    EXPECT_EQ(got, want) << (got ? got->site.view() : "null");
  }
}

TEST(DropLast, takes_the_tail_off_and_fixes_lookups) {
  sample_store s;
  entry* p4 = s.by_name("P4.HTM");
  entry* p3 = s.by_name("P3.HTM");
  drop_last(s.st, p4);
  EXPECT_EQ(s.st.page_tail, p3);
  EXPECT_EQ(p3->next, nullptr);
  // The dropped entry was also the last one defined, and that pointer must not go on naming it.
  EXPECT_EQ(s.st.last_defined, nullptr);
  EXPECT_EQ(walk(s.st.first_page).size(), 3u);
  EXPECT_EQ(find_by_url(s.st, s.st.first_page, "", "", ""), nullptr);
  EXPECT_EQ(find_by_filename(s.st, s.st.first_page, "P4.HTM"), nullptr);

  // P3 shares its key with P1: dropping P3 keeps P1 found by the key, but
  // P3's filename is gone.
  drop_last(s.st, p3);
  EXPECT_EQ(find_by_url(s.st, s.st.first_page, "http://a", "/d/", "index"), s.by_name("P1.HTM"));
  EXPECT_EQ(find_by_filename(s.st, s.st.first_page, "P3.HTM"), nullptr);

  // Dropping an image: I4 shares its key with I3, its filename is its own.
  drop_last(s.st, s.by_name("I4.JPG"));
  EXPECT_EQ(s.st.image_tail, s.by_name("I3.JPG"));
  EXPECT_EQ(find_by_url(s.st, s.st.first_image, "http://b", "/", "pic"), s.by_name("I3.JPG"));
  EXPECT_EQ(find_by_filename(s.st, s.st.first_image, "I4.JPG"), nullptr);

  // A new entry under a dropped key and name is found as the new one.
  define_page(s.st, "P4.HTM", "", "", "", "", "");
  entry* again = s.st.last_defined;
  EXPECT_EQ(find_by_url(s.st, s.st.first_page, "", "", ""), again);
  EXPECT_EQ(find_by_filename(s.st, s.st.first_page, "p4.htm"), again);
}

// Entries dropped in one sweep, wherever they stand: the lists close over
// them, the tails and the lookups follow, and the page pass resumes right.
TEST(DropEntries, takes_each_entry_off_its_list_in_one_sweep) {
  // The entries to drop are named in neither list order nor creation order, and some rows mix the
  // two kinds, so the sweep cannot count on being given them sorted or from one list.
  struct drop_case {
    const char* label;
    std::vector<std::string> drop;
    std::vector<std::string> pages_left, images_left;
  };
  // clang-format off
  const drop_case cases[] = {
      {"nothing", {},
       {"P1.HTM", "P2.HTM", "P3.HTM", "P4.HTM"}, {"I1.GIF", "I2.GIF", "I3.JPG", "I4.JPG"}},
      {"a head", {"I1.GIF"},
       {"P1.HTM", "P2.HTM", "P3.HTM", "P4.HTM"}, {"I2.GIF", "I3.JPG", "I4.JPG"}},
      {"the middle of both lists", {"P2.HTM", "I2.GIF", "P3.HTM"},
       {"P1.HTM", "P4.HTM"}, {"I1.GIF", "I3.JPG", "I4.JPG"}},
      {"both tails", {"P4.HTM", "I4.JPG"},
       {"P1.HTM", "P2.HTM", "P3.HTM"}, {"I1.GIF", "I2.GIF", "I3.JPG"}},
      {"a whole list", {"I1.GIF", "I2.GIF", "I3.JPG", "I4.JPG"},
       {"P1.HTM", "P2.HTM", "P3.HTM", "P4.HTM"}, {}},
  };
  // clang-format on
  for (const drop_case& c : cases) {
    SCOPED_TRACE(c.label);
    sample_store s;
    std::vector<entry*> dropped;
    for (const std::string& f : c.drop) dropped.push_back(s.by_name(f));
    drop_entries(s.st, dropped);
    std::vector<std::string> pages, images;
    for (const entry* e : walk(s.st.first_page)) pages.emplace_back(e->filename);
    for (const entry* e : walk(s.st.first_image)) images.emplace_back(e->filename);
    EXPECT_EQ(pages, c.pages_left);
    EXPECT_EQ(images, c.images_left);
    // `back()` needs a list that is not empty. When a whole list was dropped, the tail must be
    // null.
    EXPECT_EQ(s.st.page_tail, c.pages_left.empty() ? nullptr : s.by_name(c.pages_left.back()));
    EXPECT_EQ(s.st.image_tail, c.images_left.empty() ? nullptr : s.by_name(c.images_left.back()));
    for (const std::string& f : c.drop) {
      // A filename search does not pass from pages to images, so both lists are asked; together
      // they show that the name is gone from either index.
      EXPECT_EQ(find_by_filename(s.st, s.st.first_page, f), nullptr) << f;
      EXPECT_EQ(find_by_filename(s.st, s.st.first_image, f), nullptr) << f;
    }
    for (const std::string& f : c.pages_left)
      EXPECT_EQ(find_by_filename(s.st, s.st.first_page, f), s.by_name(f));
    // The page pass visits what is left, and a new entry joins the list.
    std::vector<std::string> visited;
    page_walk pass;
    // Marking a page done is what moves the pass on: `get_next_page` gives the first page that is
    // not done, so without the mark the loop would get the same page for ever. It ends when
    // `current` is null.
    for (get_next_page(s.st, pass); pass.current != nullptr; get_next_page(s.st, pass)) {
      visited.emplace_back(pass.current->filename);
      pass.current->done = 1;
    }
    EXPECT_EQ(visited, c.pages_left);
    define_page(s.st, "P5.HTM", "http://c", "/", "new", ".htm", "");
    EXPECT_EQ(s.st.page_tail, s.st.last_defined);
    // The same pass has already run off the end of the list. The position it keeps must still lead
    // to a page appended afterwards, even when the old tail was among the dropped entries.
    get_next_page(s.st, pass);
    EXPECT_EQ(pass.current, s.st.last_defined);
  }
}

TEST(DropLast, not_a_tail_or_null_changes_nothing) {
  sample_store s;
  // P2 stands in the middle of its list. The call must leave the links and the filename index
  // alone, which the search at the end confirms.
  drop_last(s.st, s.by_name("P2.HTM"));
  drop_last(s.st, nullptr);
  EXPECT_EQ(walk(s.st.first_page).size(), 4u);
  EXPECT_EQ(walk(s.st.first_image).size(), 4u);
  EXPECT_EQ(find_by_filename(s.st, s.st.first_page, "P2.HTM"), s.by_name("P2.HTM"));
}

TEST(DropLast, the_only_entry_empties_the_list) {
  entry_store st;
  define_image(st, "I.GIF", "s", "/", "i", ".gif");
  drop_last(st, st.last_defined);
  EXPECT_EQ(st.first_image, nullptr);
  EXPECT_EQ(st.image_tail, nullptr);
  EXPECT_EQ(find_by_url(st, st.first_image, "s", "/", "i"), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_page, "s", "/", "i"), nullptr);
  // The list was emptied through its tail, so the next image has to become the head. Linked behind
  // the dropped entry instead, it would not be reachable from `first_image`.
  define_image(st, "J.GIF", "s", "/", "j", ".gif");
  EXPECT_EQ(st.first_image, st.last_defined);
  EXPECT_EQ(walk(st.first_image).size(), 1u);
}

// The page pass has passed every page and the newest one is dropped: a page
// appended after that is still found.
TEST(DropLast, page_pass_resumes_after_a_dropped_page) {
  entry_store st;
  page_walk pass;
  define_page(st, "A.HTM", "s", "/", "a", "", "");
  define_page(st, "B.HTM", "s", "/", "b", "", "");
  // With A done, the first call goes on to B, which is the tail. The drop therefore hits the very
  // entry the pass stands on.
  st.first_page->done = 1;
  get_next_page(st, pass);
  ASSERT_EQ(pass.current, st.page_tail);
  // The pass hands in its resume position so that the drop can move it off the entry being
  // removed. A position left there would cut the pass off from pages appended later.
  drop_last(st, st.page_tail, &pass.resume);
  get_next_page(st, pass);
  EXPECT_EQ(pass.current, nullptr);
  define_page(st, "C.HTM", "s", "/", "c", "", "");
  get_next_page(st, pass);
  EXPECT_EQ(pass.current, st.last_defined);
  ASSERT_NE(pass.current, nullptr);
  EXPECT_EQ(pass.current->filename, "C.HTM");
  // And when the dropped page was the first one.
  entry_store one;
  page_walk walk_one;
  define_page(one, "A.HTM", "s", "/", "a", "", "");
  // The pass now stands on the only page, so after the drop there is no earlier page to resume
  // behind and it has to start again from the new head.
  get_next_page(one, walk_one);
  drop_last(one, one.page_tail, &walk_one.resume);
  define_page(one, "B.HTM", "s", "/", "b", "", "");
  get_next_page(one, walk_one);
  EXPECT_EQ(walk_one.current, one.first_page);
}

// Random sequences of every operation, each result compared with the plain
// walk over the same lists, and the lists with a model of creation order.
TEST(EntryStore, random_operations_agree_with_plain_walks) {
  // A fixed seed, so that a failing round and step can be repeated.
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Few values, many of them equal but for letter case: the 48 spellings fold to 18 keys (three
  // sites, two pages, three names) and the five filenames to three. Most entries therefore share a
  // key with others, which is where choosing the earliest one matters.
  const char* sites[] = {"http://a", "HTTP://A", "http://b", ""};
  const char* pages[] = {"/", "/d/", "/D/"};
  const char* names[] = {"x", "X", "y", ""};
  const char* files[] = {"A.HTM", "a.htm", "B.GIF", "C.JPG", "c.jpg"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    entry_store st;
    page_walk pass;
    std::vector<entry*> model_pages, model_images;
    for (int step = 0; step < 300; ++step) {
      const int op = pick(10);
      const std::string s = sites[pick(4)], p = pages[pick(3)], n = names[pick(4)];
      if (op <= 1) {
        define_page(st, files[pick(5)], s, p, n, ".htm", pick(3) == 0 ? "#r" : "");
        model_pages.push_back(st.last_defined);
      } else if (op == 2) {
        define_image(st, files[pick(5)], s, p, n, ".gif");
        model_images.push_back(st.last_defined);
      } else if (op == 3) {
        entry* from = pick(2) ? st.first_page : st.first_image;
        // Now and then the search starts at some stored entry instead of a head. The check for
        // empty storage comes first because `pick(0)` would divide by zero.
        if (pick(4) == 0 && !st.storage.empty())
          from = &st.storage[static_cast<std::size_t>(pick(static_cast<int>(st.storage.size())))];
        ASSERT_EQ(find_by_url(st, from, s, p, n), ref_search(st, from, s, p, n));
      } else if (op == 4) {
        entry* from = pick(2) ? st.first_page : st.first_image;
        const std::string f = files[pick(5)];
        ASSERT_EQ(find_by_filename(st, from, f), ref_search_fn(from, f));
      } else if (op == 5 || op == 6) {
        get_next_page(st, pass);
        // Op 6 leaves the page as not done, so the next call has to give the same page again
        // unless it has been dropped or marked done meanwhile. Op 5 marks it and lets the pass go
        // on.
        ASSERT_EQ(pass.current, ref_next_page(st));
        if (pass.current && op == 5) pass.current->done = 1;
      } else if (op == 7 && !model_pages.empty() && pick(3) == 0) {
        // Only the newest page can be dropped this way, which matches taking the back off the
        // model. One chance in three keeps the lists growing over a round.
        drop_last(st, model_pages.back(), &pass.resume);
        model_pages.pop_back();
      } else if (op == 8 && !model_images.empty() && pick(3) == 0) {
        drop_last(st, model_images.back(), &pass.resume);
        model_images.pop_back();
      } else if (op == 9 && !model_pages.empty()) {
        // Marks a page that may lie before or behind the position of the pass, so the pass also
        // meets pages finished by something other than itself.
        model_pages[static_cast<std::size_t>(pick(static_cast<int>(model_pages.size())))]->done = 1;
      }
      // The models are copied to vectors of const pointers because that is what `walk` returns.
      // Order, heads and tails are checked after every step, so a failure names the step that
      // broke them.
      std::vector<const entry*> mp(model_pages.begin(), model_pages.end());
      std::vector<const entry*> mi(model_images.begin(), model_images.end());
      ASSERT_EQ(walk(st.first_page), mp);
      ASSERT_EQ(walk(st.first_image), mi);
      ASSERT_EQ(st.page_tail, mp.empty() ? nullptr : mp.back());
      ASSERT_EQ(st.image_tail, mi.empty() ? nullptr : mi.back());
    }
  }
}

// Thousands of keys, so that the indexes grow many times and keys share
// probe runs; tails dropped on the way must leave every other key findable.
TEST(EntryStore, many_keys_and_drops_agree_with_plain_walks) {
  std::mt19937 rng(777);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Only the letter case is random, so the same number gives an equal word under folding each
  // time, spelt differently. Numbers up to 1499 give both repeats and words that were never
  // stored.
  auto word = [&](int n) {
    std::string w = "k" + std::to_string(n) + "-long-enough-for-two-words";
    for (char& c : w)
      if (pick(2) && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return w;
  };
  entry_store st;
  std::vector<entry*> model_pages, model_images;
  for (int step = 0; step < 6000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(8);
    const std::string s = "http://h" + std::to_string(pick(3));
    const std::string p = "/" + std::to_string(pick(4)) + "/";
    const std::string n = word(pick(1500));
    const std::string f = word(pick(1500)) + ".HTM";
    if (op <= 1) {
      define_page(st, f, s, p, n, ".htm", pick(2) ? "#r" : "");
      model_pages.push_back(st.last_defined);
    } else if (op == 2) {
      define_image(st, f, s, p, n, ".gif");
      model_images.push_back(st.last_defined);
    } else if (op == 3 || op == 4) {
      entry* from = pick(2) ? st.first_page : st.first_image;
      ASSERT_EQ(find_by_url(st, from, s, p, n), ref_search(st, from, s, p, n));
      ASSERT_EQ(find_by_filename(st, from, f), ref_search_fn(from, f));
    } else if (op == 5 && !model_pages.empty() && pick(3) == 0) {
      drop_last(st, model_pages.back());
      model_pages.pop_back();
    } else if (op == 6 && !model_images.empty() && pick(3) == 0) {
      drop_last(st, model_images.back());
      model_images.pop_back();
    }
  }
  // Makes sure the test reached the size it is about. Three steps in eight create an entry, about
  // 2250 of 6000, and about 500 are dropped again, which leaves well over the limit.
  ASSERT_GT(model_pages.size() + model_images.size(), 1000u);
  // Every entry's own key and filename lead to the earliest of its kind.
  for (entry* head : {st.first_page, st.first_image})
    for (entry* e = head; e != nullptr; e = e->next) {
      // The expected entry may stand before `e`: with repeated keys the search from the head gives
      // the earliest, not necessarily the entry whose key was used.
      ASSERT_EQ(
          find_by_url(st, head, e->site, e->page, e->name),
          ref_search(st, head, std::string(e->site), std::string(e->page), std::string(e->name)));
      ASSERT_EQ(find_by_filename(st, head, e->filename),
                ref_search_fn(head, std::string(e->filename)));
    }
}

// Equal strings are kept once, whatever buffer they came from, and what an
// entry holds stays where it is while thousands more are made.
TEST(Define, equal_strings_are_kept_once_and_stay_put) {
  entry_store st;
  std::string site = "http://a-long-host-name.example", page = "/a/long/directory/";
  define_page(st, "FIRST.HTM", site, page, "first-name-long-enough", ".html", "");
  const entry* first = st.last_defined;
  const std::string_view first_site = first->site;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "name-number-" + std::to_string(i) + "-with-more-text";
    // The site is passed as a fresh copy each time, so equal addresses below can only come from
    // the store recognising equal text, not from the caller's buffer being the same.
    define_page(st, name + ".HTM", std::string(site), page, name, ".html", "#frag");
  }
  const entry* last = st.last_defined;
  // Compares addresses, not text: shared fields point to the same bytes, while names that differ
  // must not.
  EXPECT_EQ(last->site.data(), first->site.data());
  EXPECT_EQ(last->page.data(), first->page.data());
  EXPECT_EQ(last->extn.data(), first->extn.data());
  EXPECT_NE(last->name.data(), first->name.data());
  // The view was taken before the 5000 further entries. An unchanged address shows that growing
  // the store did not move the bytes, so views handed out earlier stay usable.
  EXPECT_EQ(first->site.data(), first_site.data());
  EXPECT_EQ(first->site, site);
  EXPECT_EQ(first->name, "first-name-long-enough");
  EXPECT_EQ(last->name, "name-number-4999-with-more-text");
  EXPECT_EQ(last->ref, "#frag");
}

}  // namespace
}  // namespace tarnwick
