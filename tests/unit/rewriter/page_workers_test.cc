// The page pass on several threads must leave exactly what the pass on one
// thread leaves: the same pages, messages, report, entries and marks.
#include "rewriter/page_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "intake/deferred_copies.h"
#include "rewriter/page_pass.h"
#include "store/entry.h"
#include "store/report.h"
#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::failing_fs;
using testing::list_host_dir;
using testing::make_host_dir;
using testing::read_host_file;
using testing::test_world;
using testing::write_host_file;

constexpr std::size_t new_pages = 40;
constexpr std::size_t images = 5;

std::string num(std::size_t i) { return std::to_string(i); }
std::string dir_of(std::size_t i) { return "/d" + num(i % 3) + "/"; }

// A page new in this run. Its links reach other pages, with and without a
// fragment, and images present and missing. A fragment link to an image
// makes a page entry with the image's key and name, which every later page
// search and local link of that name then reaches instead of the image: the
// marks depend on the order of the pages.
std::string page_body(std::size_t i) {
  const std::size_t j = (i * 7 + 3) % new_pages;
  std::string s = "<html><body>page " + num(i) + "\r\n";
  s += "<a href=" + dir_of(j) + "p" + num(j) + ".htm>next</a>\r\n";
  s += "<a href=" + dir_of(j) + "p" + num(j) + ".htm#s" + num(i % 4) + ">part</a>\r\n";
  s += "<a href=/img/i" + num((i + 1) % images) + ".gif>picture</a>\r\n";
  s += "<a href=/img/i" + num(i % images) + ".gif#f" + num(i % 2) + ">picture part</a>\r\n";
  s += "<a href=/img/i" + num(i % images) + ".gif>picture again</a>\r\n";
  s += "<a href=\"file:/i" + num((i + 2) % images) + ".gif\">local</a>\r\n";
  s += "<img src=/img/i" + num((i + 3) % images) + ".gif alt=x>\r\n";
  s += "<img src=gone" + num(i) + ".gif> and <IMG SRC=\"/img/gone.gif\">\r\n";
  // Images that only these pages reach, all in the first round: each one's
  // first fragment link comes before the other links to it, on the same
  // page or a later one.
  if (i == 2) s += "<a href=/img/solo.gif#z>s</a><a href=/img/solo.gif>s</a>\r\n";
  if (i == 3) s += "<a href=/img/pair.gif#z>p</a><a href=/img/late.gif#z>l</a>\r\n";
  if (i == 4) s += "<a href=/img/pair.gif>p</a>\r\n";
  if (i == 6) s += "<a href=file:/late.gif>l</a>\r\n";
  s += "</body></html>\r\n";
  return s;
}

// Everything a page pass leaves behind.
struct outcome {
  std::string out, err, report;
  std::map<std::string, std::string> files;
  std::vector<std::string> pages, images;  // each entry with its marks
  std::size_t refused_opens = 0;           // opens refused at the open-file limit

  bool operator==(const outcome&) const = default;
};

std::string describe(const entry& e) {
  return std::string(e.filename) + " " + std::string(e.site) + std::string(e.page) +
         std::string(e.name) + std::string(e.ref) + " done=" + num(e.done) + " refd=" + num(e.refd);
}

// The run's paths, options and threads, its report kept in `report`, and
// the images every page links to.
void prepare(run& r, std::size_t threads, const char* options, std::string& report) {
  r.page_threads = threads;
  r.coll.where.pagedir = "C:\\out\\";
  r.coll.where.pagetemp = "C:\\out\\temp.htm";
  for (const char* o = options; *o; ++o) r.opt.flags[static_cast<std::size_t>(*o - 'A')] = 1;
  r.report = out_file{string_sink(report)};
  for (std::size_t k = 0; k < images; ++k)
    define_image(r.coll.entries, "i" + num(k) + ".gif", "http://h", "/img/", "i" + num(k), ".gif");
  for (const char* only : {"solo", "pair", "late"})
    define_image(r.coll.entries, std::string(only) + ".gif", "http://h", "/img/", only, ".gif");
}

// Runs the page pass and the orphans' report, and collects what they left.
outcome pass_and_collect(test_world& w, run& r, const std::string& report, std::size_t threads) {
  page_pass(r.pass, r.page_threads);
  write_orphans(r.host, r.report, r.coll);
  outcome o;
  o.out = w.out_text();
  o.err = w.err_text();
  o.report = report;
  for (const std::string& name : list_host_dir(w.host("out")))
    o.files[name] = read_host_file(w.host("out/" + name));
  for (const entry* e = r.coll.entries.first_page; e != nullptr; e = e->next) {
    EXPECT_EQ(e->done, 1) << describe(*e) << ", " << threads << " threads";
    o.pages.push_back(describe(*e));
  }
  for (const entry* e = r.coll.entries.first_image; e != nullptr; e = e->next)
    o.images.push_back(describe(*e));
  EXPECT_EQ(r.pass.walk.current, nullptr);
  return o;
}

struct pass_setup {
  const char* options = "";
  std::string failing_page;      // its copy's writes fail part-way
  std::string big_page;          // one more new page, of this body
  std::ptrdiff_t max_open = -1;  // files open at once (failing_fs)
  bool limit_hidden = false;     // and the pass is not told
};

outcome run_pass(std::size_t threads, const pass_setup& setup) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("cache"));
  failing_fs fs(*w.fs);
  if (!setup.failing_page.empty()) {
    fs.only = "C:\\out\\" + setup.failing_page;
    fs.write_fail_after = 100;
  }
  fs.max_open = setup.max_open;
  fs.limit_hidden = setup.limit_hidden;
  run r(platform{fs, w.screen, w.out, w.err});
  std::string report;
  prepare(r, threads, setup.options, report);
  entry_store& st = r.coll.entries;
  // A page from an earlier run, rewritten in place; one whose file a new
  // page of this run is given (its file was gone); one that is no plain
  // name; and an earlier run's fragment entry.
  write_host_file(w.host("out/old.htm"), "<a href=/d1/p1.htm#x>one</a><img src=/img/i1.gif>");
  define_page(st, "old.htm", "http://h", "/old/", "old", ".htm", "");
  define_page(st, "p5.htm", "http://h", "/old/", "five", ".htm", "");
  define_page(st, "..\\x.htm", "http://h", "/old/", "x", ".htm", "");
  define_page(st, "old.htm", "http://h", "/old/", "old", ".htm", "#top");
  for (std::size_t i = 0; i < new_pages; ++i) {
    const std::string cached = "cache/M" + num(i);
    write_host_file(w.host(cached), page_body(i));
    define_page(st, "p" + num(i) + ".htm", "http://h", dir_of(i), "p" + num(i), ".htm", "");
    EXPECT_TRUE(defer_page_copy(r.deferred, r.coll.entries.last_defined, "C:\\cache\\M" + num(i)));
  }
  if (!setup.big_page.empty()) {
    write_host_file(w.host("cache/BIG"), setup.big_page);
    define_page(st, "big.htm", "http://h", "/d0/", "big", ".htm", "");
    EXPECT_TRUE(defer_page_copy(r.deferred, r.coll.entries.last_defined, "C:\\cache\\BIG"));
  }
  // One cached file that cannot be read: registered, nothing copied.
  define_page(st, "lost.htm", "http://h", "/d2/", "lost", ".htm", "");
  EXPECT_TRUE(defer_page_copy(r.deferred, r.coll.entries.last_defined, "C:\\cache\\NONE"));

  outcome o = pass_and_collect(w, r, report, threads);
  o.refused_opens = fs.refused_opens;
  if (!setup.big_page.empty()) {
    const auto reads = std::count(fs.calls.begin(), fs.calls.end(), "open_read C:\\cache\\BIG");
    // A copy's scan that keeps back too much (beside others, or on the
    // run's own thread, which keeps a copy's changes back until the copy is
    // whole) is made once more with its changes made at once.
    EXPECT_EQ(reads, 2) << threads << " threads";
  }
  return o;
}

void expect_same(const outcome& one, const outcome& many, std::size_t threads) {
  SCOPED_TRACE(num(threads) + " threads");
  EXPECT_EQ(one.out, many.out);
  EXPECT_EQ(one.err, many.err);
  EXPECT_TRUE(one.report == many.report) << "the reports differ";
  EXPECT_EQ(one.pages, many.pages);
  EXPECT_EQ(one.images, many.images);
  EXPECT_EQ(one.files.size(), many.files.size());
  for (const auto& [name, bytes] : one.files) {
    auto it = many.files.find(name);
    ASSERT_NE(it, many.files.end()) << name;
    EXPECT_TRUE(it->second == bytes) << name << " differs";
  }
}

TEST(PagePassThreads, LeaveWhatOneThreadLeaves) {
  struct setup_case {
    const char* label;
    pass_setup setup;
  };
  const setup_case cases[] = {
      {"plain", {}},
      {"missing images dropped (/p)", {"P", "", ""}},
      {"every image missing (/l)", {"L", "", ""}},
      {"a page's copy fails part-way", {"", "p17.htm", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const outcome one = run_pass(1, c.setup);
    // The pass did the work the comparison is about.
    EXPECT_GT(one.files.size(), new_pages / 2);
    if (std::string_view(c.setup.options) != "L") {
      EXPECT_NE(one.report.find("not found(p3.htm)"), std::string::npos);
    }
    EXPECT_TRUE(std::any_of(one.pages.begin(), one.pages.end(), [](const std::string& p) {
      return p.find(" http://h/img/") != std::string::npos && p.ends_with("refd=1");
    })) << "no page entry of an image was reached";
    if (!c.setup.failing_page.empty()) {
      // A page that is not collected has no links: nothing of its scan
      // reaches the report (or the entries, which the threads must agree on).
      EXPECT_EQ(one.report.find("not found(" + c.setup.failing_page + ")"), std::string::npos)
          << one.report;
    }
    for (std::size_t threads : {2u, 3u, 8u}) expect_same(one, run_pass(threads, c.setup), threads);
  }
}

// Under a low limit of open files the rounds must stay within it: told
// the limit, the pass opens no more at once than it allows; not told (other
// descriptors were open already), an open its round could not make is made
// on the page's turn, and the rounds shrink. Either way every page is
// copied and rewritten as with no limit at all.
TEST(PagePassThreads, FewFilesOpenAtOnceLoseNothing) {
  struct limit_case {
    const char* label;
    std::ptrdiff_t max_open;
    bool hidden;
  };
  const limit_case cases[] = {
      {"twelve files, told", 12, false},
      {"five files, told", 5, false},
      {"twelve files, not told", 12, true},
      {"five files, not told", 5, true},
  };
  const outcome unlimited = run_pass(1, {});
  ASSERT_EQ(unlimited.files.size(), new_pages + 1);  // and old.htm
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    pass_setup setup;
    setup.max_open = c.max_open;
    setup.limit_hidden = c.hidden;
    for (std::size_t threads : {1u, 2u, 8u}) {
      const outcome limited = run_pass(threads, setup);
      expect_same(unlimited, limited, threads);
      if (!c.hidden) {
        EXPECT_EQ(limited.refused_opens, 0u) << threads << " threads";
      }
    }
  }
}

TEST(PagePassThreads, APageOfMoreLinksThanAScanKeepsBackIsDoneAgainAlone) {
  std::string big = "<a href=/img/i4.gif#f9>first</a>\r\n";
  for (int k = 0; k < 70000; ++k) big += "<img src=/img/i2.gif>";
  big += "\r\n<img src=never.gif><a href=/img/i4.gif>last</a>\r\n";
  pass_setup setup;
  setup.big_page = big;
  const outcome one = run_pass(1, setup);
  EXPECT_NE(one.files.at("big.htm").find("<a href=file:/i4.gif>last</a>"), std::string::npos);
  for (std::size_t threads : {2u, 4u}) expect_same(one, run_pass(threads, setup), threads);
}

// ---- pages of earlier runs, rewritten in place -------------------------

enum class temp_fault { none, no_create, write_fails, no_rename };

struct rewrite_setup {
  const char* options = "";
  temp_fault fault = temp_fault::none;
};

// A collection of earlier runs' pages, all rewritten in place (as /a does):
// the pages of the first test, some listed twice under other URLs (the
// second visit rewrites what the first left), one whose file is gone, one
// bigger than a page held in memory while it waits, and one that is no
// plain name.
outcome run_rewrite_pass(std::size_t threads, const rewrite_setup& setup,
                         std::ptrdiff_t& big_reads) {
  test_world w;
  make_host_dir(w.host("out"));
  failing_fs fs(*w.fs);
  fs.only = "temp.htm";
  switch (setup.fault) {
    case temp_fault::none:
      break;
    case temp_fault::no_create:
      fs.refuse_write = true;
      break;
    case temp_fault::write_fails:
      fs.write_fail_after = 100;
      break;
    case temp_fault::no_rename:
      fs.rename_fails = true;
      break;
  }
  run r(platform{fs, w.screen, w.out, w.err});
  std::string report;
  prepare(r, threads, setup.options, report);
  entry_store& st = r.coll.entries;
  std::string big = "<a href=/img/i4.gif#f9>first</a>\r\n";
  while (big.size() < 800 * 1024) big += "<img src=/img/i2.gif> text <img src=nowhere.gif>\r\n";
  write_host_file(w.host("out/big.htm"), big);
  for (std::size_t i = 0; i < new_pages; ++i) {
    write_host_file(w.host("out/p" + num(i) + ".htm"), page_body(i));
    define_page(st, "p" + num(i) + ".htm", "http://h", dir_of(i), "p" + num(i), ".htm", "");
    if (i % 7 == 3)  // listed once more, under another directory
      define_page(st, "p" + num(i) + ".htm", "http://h", "/other/", "p" + num(i), ".htm", "");
    if (i == 20) define_page(st, "big.htm", "http://h", "/d0/", "big", ".htm", "");
    if (i == 21) define_page(st, "gone.htm", "http://h", "/d0/", "gone", ".htm", "");
    if (i == 22) define_page(st, "..\\up.htm", "http://h", "/d0/", "up", ".htm", "");
  }

  const outcome o = pass_and_collect(w, r, report, threads);
  big_reads = std::count(fs.calls.begin(), fs.calls.end(), "open_read C:\\out\\big.htm");
  return o;
}

TEST(PagePassThreads, RewritesInPlaceLeaveWhatOneThreadLeaves) {
  struct setup_case {
    const char* label;
    rewrite_setup setup;
  };
  const setup_case cases[] = {
      {"plain", {}},
      {"missing images dropped (/p)", {"P", temp_fault::none}},
      {"every image missing (/l)", {"L", temp_fault::none}},
      {"the temporary file cannot be created", {"", temp_fault::no_create}},
      {"writes to the temporary file fail", {"", temp_fault::write_fails}},
      {"the temporary file cannot be renamed", {"", temp_fault::no_rename}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ptrdiff_t big_reads_one = 0, big_reads = 0;
    const outcome one = run_rewrite_pass(1, c.setup, big_reads_one);
    if (c.setup.fault == temp_fault::none) {
      EXPECT_NE(one.files.at("p3.htm"), page_body(3)) << "the pages were not rewritten";
    } else {
      EXPECT_EQ(one.files.at("p3.htm"), page_body(3));
      EXPECT_NE(one.err.find("p3.htm left as it was"), std::string::npos) << one.err;
    }
    // A fragment entry stands for a link that was rewritten: a page left as
    // it was keeps its links, and every later run that rewrote them would
    // list one more.
    const bool fragments =
        std::any_of(one.pages.begin(), one.pages.end(),
                    [](const std::string& p) { return p.find('#') != std::string::npos; });
    EXPECT_EQ(fragments, c.setup.fault == temp_fault::none);
    for (std::size_t threads : {2u, 3u, 8u}) {
      expect_same(one, run_rewrite_pass(threads, c.setup, big_reads), threads);
      // The big page does not wait in memory: it is read once more on its
      // turn.
      EXPECT_EQ(big_reads, big_reads_one + 1) << threads << " threads";
    }
  }
}

// ---- the thread count a run is told ------------------------------------

TEST(PageThreadsSetting, AWholeNumberFromOneToEightElseTheMachinesChoice) {
  struct setting_case {
    const char* setting;
    std::size_t threads;
  };
  const setting_case cases[] = {
      {"1", 1},  {"4", 4},   {"8", 8},   {"08", 8},
      {"0", 0},  {"9", 0},   {"16", 0},  {"", 0},
      {" 4", 0}, {"4 ", 0},  {"+4", 0},  {"-1", 0},
      {"4x", 0}, {"004", 4}, {"4.0", 0}, {"99999999999999999999", 0},
  };
  for (const setting_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.setting + "\"");
    EXPECT_EQ(page_threads_setting(c.setting), c.threads);
  }
  EXPECT_GE(default_page_threads(), 1u);
  EXPECT_LE(default_page_threads(), 8u);
}

}  // namespace
}  // namespace tarnwick
