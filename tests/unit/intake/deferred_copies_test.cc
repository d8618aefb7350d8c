// The intake leaves a new page's copy to the page pass. These tests hold it
// to what copying at once gives: the same names, the same files by the time
// anything could read them, and no entry for a copy that failed.
#include "intake/deferred_copies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "intake/fat.h"
#include "rewriter/page_pass.h"
#include "store/entry.h"
#include "support/failing_fs.h"
#include "support/memory_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::failing_fs;
using testing::host_file_exists;
using testing::list_host_dir;
using testing::make_host_dir;
using testing::read_host_file;
using testing::test_world;
using testing::write_host_file;

const std::string header = "MCOM-Cache-file-allocation-table-format-1\r\n";

// A table line: three unused words, the cached file, the URL, the type.
std::string fat_line(const std::string& cached, const std::string& url, const std::string& type) {
  return "1 2 3 " + cached + " " + url + " " + type + " 9\r\n";
}

// "filename site page name" of every entry of a list.
std::vector<std::string> list_of(const entry* e) {
  std::vector<std::string> rows;
  for (; e; e = e->next)
    rows.push_back(std::string(e->filename) + " " + std::string(e->site) + " " +
                   std::string(e->page) + " " + std::string(e->name));
  return rows;
}

void set_paths(run& r) {
  r.coll.where.pagedir = "C:\\out\\";
  r.coll.where.pagetemp = "C:\\out\\temp.htm";
  r.coll.where.fatindex = "C:\\cache\\fat";
}

// Opens the table and takes it whole, as a run does.
void take_table(run& r) {
  ASSERT_EQ(open_table_file(r.host, r.coll.where, r.table), flow::go_on);
  read_table_entry(r.host, r.coll.entries, r.table);
  ASSERT_FALSE(r.table.current.type.empty());
  take_into(r);
}

// Where in the recorded calls `call` first comes; calls.size() when never.
std::size_t first_call(const failing_fs& fs, const std::string& call) {
  return static_cast<std::size_t>(std::find(fs.calls.begin(), fs.calls.end(), call) -
                                  fs.calls.begin());
}

// The fourth line's cached file may lie in the output directory, however
// it is spelt; then the pages waiting before it are on disk before it is
// even looked at, since it could be one of them, and its own page is copied
// at once, since the page pass may change it. The report, which the run
// writes to, is copied at once too. Anywhere else the copies wait.
TEST(DeferredPageCopies, ACachedFileInTheOutputDirectoryHasTheWaitingCopiesMadeFirst) {
  struct place_case {
    const char* label;
    std::string cached;  // as the table names it
    std::string host;    // where it lies
    bool beside_pages;   // the earlier copies are made first
    bool at_once;        // its own page is copied at once
    std::string bytes;   // what it holds when it is read
  };
  const place_case cases[] = {
      {"the output directory", "C:\\out\\M4", "out/M4", true, true, "four"},
      {"in other letter case", "c:\\OUT\\m4", "out/M4", true, true, "four"},
      {"relative to the current directory", "out\\M4", "out/M4", true, true, "four"},
      {"by way of another directory", "C:\\cache\\..\\out\\M4", "out/M4", true, true, "four"},
      {"through a link to the output directory", "C:\\link\\M4", "out/M4", true, true, "four"},
      {"the cache directory", "C:\\cache\\M4", "cache/M4", false, false, "four"},
      {"below the output directory", "C:\\out\\sub\\M4", "out/sub/M4", false, false, "four"},
      {"a directory whose name begins alike", "C:\\outer\\M4", "outer/M4", false, false, "four"},
      // Emptied when the intake began.
      {"the report", "C:\\TARNWICK.RPT", "tarnwick.rpt", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    for (const char* d : {"out/sub", "outer", "cache"}) make_host_dir(w.host(d));
    ASSERT_EQ(::symlink("out", w.host("link").c_str()), 0);
    write_host_file(w.host("cache/fat"),
                    header + fat_line("C:\\cache\\M1", "http://h/index.html", "text/html") +
                        fat_line("C:\\cache\\M2", "http://h/img/logo.gif", "image/gif") +
                        fat_line("C:\\cache\\M3", "http://h/a/Index.html", "text/html") +
                        fat_line(c.cached, "http://h/next.htm", "text/html") +
                        fat_line("C:\\cache\\M5", "http://h/last.htm", "text/html"));
    write_host_file(w.host("cache/M1"), "one");
    write_host_file(w.host("cache/M2"), "two");
    write_host_file(w.host("cache/M3"), "three");
    write_host_file(w.host(c.host), "four");
    write_host_file(w.host("cache/M5"), "five");
    failing_fs fs(*w.fs);  // only watches
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);

    take_table(r);

    EXPECT_EQ(w.out_text(),
              "opening FAT\nC:\\out\\index.htm\nC:\\out\\logo.gif\nC:\\out\\Index000.htm\n"
              "C:\\out\\next.htm\nC:\\out\\last.htm\n");
    const std::size_t looked_at = first_call(fs, "can_open " + c.cached);
    ASSERT_LT(looked_at, fs.calls.size());
    for (const char* page : {"C:\\out\\index.htm", "C:\\out\\Index000.htm"}) {
      SCOPED_TRACE(page);
      const std::size_t written = first_call(fs, "open_write " + std::string(page));
      EXPECT_EQ(written < looked_at, c.beside_pages);
      EXPECT_EQ(written < fs.calls.size(), c.beside_pages);
    }
    // Made as plain copies: the page pass rewrites them in place later.
    EXPECT_EQ(read_host_file(w.host("out/index.htm")), c.beside_pages ? "one" : "");
    EXPECT_EQ(read_host_file(w.host("out/Index000.htm")), c.beside_pages ? "three" : "");
    EXPECT_EQ(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "index.htm"),
              !c.beside_pages);
    EXPECT_EQ(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "INDEX000.HTM"),
              !c.beside_pages);
    EXPECT_EQ(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "next.htm"), !c.at_once);
    EXPECT_EQ(host_file_exists(w.host("out/next.htm")), c.at_once);
    // The page after it waits again.
    EXPECT_TRUE(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "last.htm"));

    (void)make_deferred_copies(r.host, r.coll, r.deferred);
    EXPECT_EQ(read_host_file(w.host("out/index.htm")), "one");
    EXPECT_EQ(read_host_file(w.host("out/logo.gif")), "two");
    EXPECT_EQ(read_host_file(w.host("out/Index000.htm")), "three");
    EXPECT_EQ(read_host_file(w.host("out/next.htm")), c.bytes);
    EXPECT_EQ(read_host_file(w.host("out/last.htm")), "five");
    EXPECT_EQ(
        list_of(r.coll.entries.first_page),
        (std::vector<std::string>{"index.htm http://h / index", "Index000.htm http://h /a/ Index",
                                  "next.htm http://h / next", "last.htm http://h / last"}));
    EXPECT_EQ(w.err_text(), "");
  }
}

// A waiting page's name is taken (in any letter case) exactly as its file
// would take it, by pages and images alike, before and after the waiting
// copies are made: the names are those copies made at once give.
TEST(DeferredPageCopies, NamesComeOutAsWithCopiesMadeAtOnce) {
  struct line {
    std::string cached, url, type;
    const char* name;  // the name it gets
  };
  const line lines[] = {
      {"C:\\cache\\M1", "http://h/index.html", "text/html", "index.htm"},
      {"C:\\cache\\M2", "http://h/a/Index.html", "text/html", "Index000.htm"},
      {"C:\\cache\\M3", "http://h/b/index.htm", "image/gif", "index001.htm"},
      {"C:\\cache\\M4", "http://h/c/index.html", "text/html", "index002.htm"},
      // In the output directory: the copies waiting so far are made.
      {"C:\\out\\M5", "http://h/logo.gif", "image/gif", "logo.gif"},
      {"C:\\cache\\M6", "http://h/d/INDEX.HTML", "text/html", "INDEX003.HTM"},
      {"C:\\cache\\M7", "http://h/e/index.htm", "text/html", "index004.htm"},
  };
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("cache"));
  std::string table = header;
  std::string printed = "opening FAT\n";
  std::vector<std::string> on_disk;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const line& l = lines[i];
    table += fat_line(l.cached, l.url, l.type);
    std::string host = l.cached.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    write_host_file(w.host(host), "body " + std::to_string(i));
    printed += "C:\\out\\" + std::string(l.name) + "\n";
    on_disk.push_back(l.name);
  }
  write_host_file(w.host("cache/fat"), table);
  set_paths(w.r);

  take_table(w.r);
  EXPECT_EQ(w.out_text(), printed);
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);

  on_disk.push_back("M5");
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(list_host_dir(w.host("out")), on_disk);
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].name);
    EXPECT_EQ(read_host_file(w.host("out/" + std::string(lines[i].name))),
              "body " + std::to_string(i));
  }
  EXPECT_EQ(w.err_text(), "");
}

// The three pages' copies all wait; the middle one's breaks off when they
// are made. That page, and only that page, leaves the list and every
// lookup, and the list stays whole around the gap.
TEST(DeferredPageCopies, AFailedCopyTakesExactlyItsPageOffTheList) {
  testing::memory_world w;
  w.fs.add("C:\\cache\\fat", header + fat_line("C:\\cache\\M1", "http://h/a.htm", "text/html") +
                                 fat_line("C:\\cache\\M2", "http://h/b.htm", "text/html") +
                                 fat_line("C:\\cache\\M3", "http://h/c.htm", "text/html"));
  w.fs.add("C:\\cache\\M1", "a");
  w.fs.add("C:\\cache\\M2", std::string(40000, 'b'));
  w.fs.add("C:\\cache\\M3", "c");
  w.fs.write_error_after = 20000;
  set_paths(w.r);
  take_table(w.r);
  ASSERT_TRUE(w.fs.has("C:\\cache\\M2"));
  EXPECT_EQ(w.err_text(), "");

  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);

  entry_store& st = w.r.coll.entries;
  EXPECT_EQ(list_of(st.first_page),
            (std::vector<std::string>{"a.htm http://h / a", "c.htm http://h / c"}));
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "b"), nullptr);
  EXPECT_EQ(find_by_filename(st, st.first_page, "b.htm"), nullptr);
  EXPECT_EQ(find_by_filename(st, st.first_page, "B.HTM"), nullptr);
  ASSERT_NE(find_by_url(st, st.first_page, "HTTP://H", "/", "A"), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "a")->filename, "a.htm");
  ASSERT_NE(find_by_url(st, st.first_page, "http://h", "/", "c"), nullptr);
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "c")->filename, "c.htm");
  EXPECT_NE(find_by_filename(st, st.first_page, "a.htm"), nullptr);
  EXPECT_NE(find_by_filename(st, st.first_page, "c.htm"), nullptr);
  EXPECT_EQ(st.page_tail, find_by_filename(st, st.first_page, "c.htm"));
  EXPECT_FALSE(is_deferred(w.r.deferred, w.r.coll.where.pagedir, "C:\\out\\", "b.htm"));

  EXPECT_EQ(w.fs.content("C:\\out\\a.htm"), "a");
  EXPECT_EQ(w.fs.content("C:\\out\\c.htm"), "c");
  EXPECT_FALSE(w.fs.has("C:\\out\\b.htm"));
  EXPECT_EQ(w.err_text(),
            "tarnwick: copy to C:\\out\\b.htm failed; the partial copy was removed\n"
            "tarnwick: C:\\out\\b.htm could not be written; it is left for a later run\n");

  // The list goes on from its new tail.
  define_page(st, "d.htm", "http://h", "/", "d", ".htm", "");
  EXPECT_EQ(
      list_of(st.first_page),
      (std::vector<std::string>{"a.htm http://h / a", "c.htm http://h / c", "d.htm http://h / d"}));
  EXPECT_EQ(find_by_url(st, st.first_page, "http://h", "/", "d"), st.page_tail);
}

// The waiting copies are made when a line's cached file lies in the output
// directory; the one that fails there is gone from the lookups at once, so
// a later line of the same URL collects the page again under its name.
TEST(DeferredPageCopies, APageWhoseCopyFailedIsCollectedAgainByALaterLine) {
  testing::memory_world w;
  w.fs.add("C:\\cache\\fat", header + fat_line("C:\\cache\\M1", "http://h/a.htm", "text/html") +
                                 fat_line("C:\\cache\\M2", "http://h/b.htm", "text/html") +
                                 fat_line("C:\\cache\\M3", "http://h/c.htm", "text/html") +
                                 fat_line("C:\\out\\M4", "http://h/i.gif", "image/gif") +
                                 fat_line("C:\\cache\\M5", "http://h/b.htm", "text/html"));
  w.fs.add("C:\\cache\\M1", "a");
  w.fs.add("C:\\cache\\M2", std::string(40000, 'b'));
  w.fs.add("C:\\cache\\M3", "c");
  w.fs.add("C:\\out\\M4", "i");
  w.fs.add("C:\\cache\\M5", "b again");
  w.fs.write_error_after = 20000;
  set_paths(w.r);

  take_table(w.r);

  EXPECT_EQ(w.out_text(),
            "opening FAT\nC:\\out\\a.htm\nC:\\out\\b.htm\nC:\\out\\c.htm\nC:\\out\\i.gif\n"
            "C:\\out\\b.htm\n");
  EXPECT_EQ(w.err_text(),
            "tarnwick: copy to C:\\out\\b.htm failed; the partial copy was removed\n"
            "tarnwick: C:\\out\\b.htm could not be written; it is left for a later run\n");
  entry_store& st = w.r.coll.entries;
  EXPECT_EQ(
      list_of(st.first_page),
      (std::vector<std::string>{"a.htm http://h / a", "c.htm http://h / c", "b.htm http://h / b"}));
  EXPECT_EQ(list_of(st.first_image), (std::vector<std::string>{"i.gif http://h / i"}));
  EXPECT_TRUE(is_deferred(w.r.deferred, w.r.coll.where.pagedir, "C:\\out\\", "b.htm"));
  (void)make_deferred_copies(w.r.host, w.r.coll, w.r.deferred);
  EXPECT_EQ(w.fs.content("C:\\out\\b.htm"), "b again");
  EXPECT_EQ(w.fs.content("C:\\out\\a.htm"), "a");
  EXPECT_EQ(w.fs.content("C:\\out\\c.htm"), "c");
  EXPECT_EQ(w.fs.content("C:\\out\\i.gif"), "i");
}

// A waiting copy that fails when the copies are made early hands its name
// back. A name sequence that passed over it while it was taken (here the
// upper-case one, which resumed behind it) must find it free again, as a
// walk from the sequence's start does.
TEST(DeferredPageCopies, ANameHandedBackIsFoundAgainByEverySequence) {
  testing::memory_world w;
  w.fs.add("C:\\cache\\fat", header +
                                 fat_line("C:\\cache\\M1", "http://h/index.html", "text/html") +
                                 fat_line("C:\\cache\\M2", "http://h/d/INDEX.html", "text/html") +
                                 fat_line("C:\\out\\M3", "http://h/i.gif", "image/gif") +
                                 fat_line("C:\\cache\\M4", "http://h/e/INDEX.html", "text/html"));
  w.fs.add("C:\\cache\\M1", std::string(40000, 'a'));
  w.fs.add("C:\\cache\\M2", "two");
  w.fs.add("C:\\out\\M3", "i");
  w.fs.add("C:\\cache\\M4", "four");
  w.fs.write_error_after = 20000;
  set_paths(w.r);

  take_table(w.r);

  EXPECT_EQ(w.out_text(),
            "opening FAT\nC:\\out\\index.htm\nC:\\out\\INDEX000.htm\nC:\\out\\i.gif\n"
            "C:\\out\\INDEX.htm\n");
  EXPECT_EQ(w.err_text(),
            "tarnwick: copy to C:\\out\\index.htm failed; the partial copy was removed\n"
            "tarnwick: C:\\out\\index.htm could not be written; it is left for a later run\n");
  EXPECT_EQ(list_of(w.r.coll.entries.first_page),
            (std::vector<std::string>{"INDEX000.htm http://h /d/ INDEX",
                                      "INDEX.htm http://h /e/ INDEX"}));
}

// A line may name as its cached file the copy of a page an earlier line of
// the same table collected. That copy is read as it was collected, before
// the page pass rewrote it, and the new page is then rewritten against its
// own URL: as it goes when every copy is made at once.
TEST(DeferredPageCopies, APageCachedAsAnEarlierPagesCopyIsTakenAsThatPageWasCollected) {
  for (std::size_t threads : {1u, 4u}) {  // of the page pass
    SCOPED_TRACE(std::to_string(threads) + " threads");
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("cache"));
    write_host_file(w.host("cache/fat"),
                    header + fat_line("C:\\cache\\M1", "http://h/d/a.htm", "text/html") +
                        fat_line("C:\\cache\\M2", "http://h/d/pic.gif", "image/gif") +
                        fat_line("C:\\out\\a.htm", "http://other/x/b.htm", "text/html"));
    write_host_file(w.host("cache/M1"), "<img src=pic.gif>");
    write_host_file(w.host("cache/M2"), "GIF");
    set_paths(w.r);
    take_table(w.r);
    w.r.page_threads = threads;
    page_pass(w.r.pass, w.r.page_threads);
    EXPECT_EQ(read_host_file(w.host("out/a.htm")), "<img src=file:/pic.gif>");
    // pic.gif is http://other/x/pic.gif from b's place: not collected.
    EXPECT_EQ(read_host_file(w.host("out/b.htm")), "<img src=pic.gif>");
    EXPECT_EQ(w.err_text(), "");
  }
}

}  // namespace
}  // namespace tarnwick
