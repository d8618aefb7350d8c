/*
 * Exercises two writers that turn a collection's entry lists into files: one adds the entries
 * nothing reached to an open report and closes it, the other writes the pages to a browser
 * history. Each test builds a fresh test_world, fills its lists through define_page and
 * define_image, calls one writer, then compares the file's exact bytes along with standard output
 * and standard error. The failure tests put failing_fs around the world's file system and give it
 * to a run of their own, while the output still lands in the world's streams.
 */
#include "store/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/entry.h"
#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::failing_fs;
using testing::test_world;

struct orphan_case {
  const char* label;
  std::vector<const char*> pages;  // filenames; a leading '*' marks refd
  std::vector<const char*> images;
  const char* tail;  // what write_orphans adds to the report
};

// Images come before pages whatever the order of definition. A blank line follows each heading,
// but none separates the last image from the next heading: in the fourth case Z.GIF and X.GIF run
// straight into "orphaned pages". B.HTM is defined twice there and listed twice, so equal names
// are not merged.
const orphan_case orphan_cases[] = {
    {"empty lists", {}, {}, "orphaned images\r\n\r\norphaned pages\r\n\r\n"},
    {"empty image list", {"A.HTM"}, {}, "orphaned images\r\n\r\norphaned pages\r\n\r\nA.HTM\r\n"},
    {"every entry reached",
     {"*A.HTM", "*B.HTM"},
     {"*I.GIF"},
     "orphaned images\r\n\r\norphaned pages\r\n\r\n"},
    {"unreached in list order",
     {"B.HTM", "*A.HTM", "C.HTM", "B.HTM"},
     {"Z.GIF", "*Y.GIF", "X.GIF"},
     "orphaned images\r\n\r\nZ.GIF\r\nX.GIF\r\norphaned pages\r\n\r\nB.HTM\r\nC.HTM\r\nB.HTM\r\n"},
};

TEST(WriteOrphans, sections_end_the_report) {
  const std::string records = "http://h/d/x.gif not found(A.HTM)\r\n\r\n";
  for (const orphan_case& c : orphan_cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    entry_store& st = w.r.coll.entries;
    for (const char* f : c.pages) {
      const bool reached = f[0] == '*';
      define_page(st, reached ? f + 1 : f, "s", "/", f, ".htm", "");
      // last_defined moves on with each definition, so the mark has to be set before the next
      // entry is defined.
      st.last_defined->refd = reached ? 1 : 0;
    }
    for (const char* f : c.images) {
      const bool reached = f[0] == '*';
      define_image(st, reached ? f + 1 : f, "s", "/", f, ".gif");
      st.last_defined->refd = reached ? 1 : 0;
    }
    w.r.report = open_out(*w.fs, "tarnwick.rpt");
    ASSERT_TRUE(w.r.report.is_open());
    w.r.report.write(records);
    write_orphans(w.r.host, w.r.report, w.r.coll);
    // write_orphans closes the report itself, which is why the whole file can be read back below.
    EXPECT_FALSE(w.r.report.is_open());
    EXPECT_EQ(w.out_text(), "writing orphans\n");
    EXPECT_EQ(w.err_text(), "");
    EXPECT_EQ(testing::read_host_file(w.host("tarnwick.rpt")), records + c.tail);
  }
}

// The report is never opened here: the progress line is still said, and no file comes into being.
TEST(WriteOrphans, without_a_report_only_the_message) {
  test_world w;
  define_page(w.r.coll.entries, "A.HTM", "s", "/", "a", ".htm", "");
  write_orphans(w.r.host, w.r.report, w.r.coll);
  EXPECT_EQ(w.out_text(), "writing orphans\n");
  EXPECT_EQ(w.err_text(), "");
  EXPECT_FALSE(testing::host_file_exists(w.host("tarnwick.rpt")));
}

TEST(WriteOrphans, a_failed_report_write_is_said) {
  test_world w;
  failing_fs ffs(*w.fs);
  ffs.write_fail_after = 5;
  // The world was built before ffs existed, so a second run is needed whose writes go through it.
  run r(platform{ffs, w.screen, w.out, w.err});
  define_image(r.coll.entries, "I.GIF", "s", "/", "i", ".gif");
  r.report = open_out(ffs, "tarnwick.rpt");
  write_orphans(r.host, r.report, r.coll);
  EXPECT_EQ(w.out_text(), "writing orphans\n");
  EXPECT_EQ(w.err_text(), "tarnwick: tarnwick.rpt could not be written to its end\n");
}

// INDEX.HTM is defined twice, differing only in the last argument, and an image stands between the
// pages. The history must therefore show two INDEX.HTM lines and no LOGO.GIF.
void sample_pages(entry_store& st) {
  define_page(st, "INDEX.HTM", "http://h", "/", "index", ".html", "");
  define_page(st, "INDEX.HTM", "http://h", "/", "index", ".html", "#part2");
  define_image(st, "LOGO.GIF", "http://h", "/", "logo", ".gif");
  define_page(st, "NEWS.HTM", "http://h", "/", "news", ".htm", "");
}

// Every line ends in two carriage returns and a line feed, and the comparison is byte for byte.
// The number after the tab is fixed, so a value that changed between runs would fail.
const std::string sample_history =
    "MCOM-Global-history-file-1\r\r\n"
    "file:/INDEX.HTM\t789036650\r\r\n"
    "file:/INDEX.HTM#part2\t789036650\r\r\n"
    "file:/NEWS.HTM\t789036650\r\r\n";

TEST(WriteHistory, every_page_in_list_order) {
  test_world w;
  testing::make_host_dir(w.host("net"));
  testing::write_host_file(w.host("net/tarnwick.hst"), "an older history");
  w.r.coll.where.netdir = "C:\\net\\";
  sample_pages(w.r.coll.entries);
  write_history(w.r.host, w.r.coll);
  EXPECT_EQ(w.r.coll.where.netdir, "C:\\net\\");  // the paths stay as configured
  EXPECT_EQ(w.out_text(), "");
  EXPECT_EQ(w.err_text(), "");
  EXPECT_EQ(testing::read_host_file(w.host("net/tarnwick.hst")), sample_history);
  // The older file is replaced, not added to, and no other file stays beside it.
  EXPECT_EQ(testing::list_host_dir(w.host("net")), (std::vector<std::string>{"tarnwick.hst"}));
}

TEST(WriteHistory, empty_page_list_gives_the_header_alone) {
  test_world w;
  testing::make_host_dir(w.host("net"));
  w.r.coll.where.netdir = "C:\\net\\";
  define_image(w.r.coll.entries, "LOGO.GIF", "http://h", "/", "logo", ".gif");
  write_history(w.r.host, w.r.coll);
  EXPECT_EQ(testing::read_host_file(w.host("net/tarnwick.hst")),
            "MCOM-Global-history-file-1\r\r\n");
}

// Without a browser directory, or with one whose history cannot be
// replaced (a directory stands in its place), nothing is written or said.
TEST(WriteHistory, a_history_that_cannot_be_written_is_left_alone_silently) {
  struct silent_case {
    const char* label;
    const char* netdir;
    const char* made;               // the directory made first, if any
    std::vector<std::string> tree;  // the names in the temporary directory after
  };
  const silent_case cases[] = {
      {"no browser directory", "C:\\nothere\\", nullptr, {}},
      {"a directory in the history's place", "C:\\net\\", "net/tarnwick.hst", {"net"}},
  };
  for (const silent_case& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    if (c.made != nullptr) testing::make_host_dir(w.host(c.made));
    w.r.coll.where.netdir = c.netdir;
    sample_pages(w.r.coll.entries);
    write_history(w.r.host, w.r.coll);
    EXPECT_EQ(w.r.coll.where.netdir, c.netdir);  // the paths stay as configured
    EXPECT_EQ(w.out_text(), "");
    EXPECT_EQ(w.err_text(), "");
    // The listing covers one level: the second case shows only "net", although tarnwick.hst lies
    // inside it.
    EXPECT_EQ(testing::list_host_dir(w.host("")), c.tree);
    if (c.made != nullptr) {
      // The directory in the history's place must still be there and still be empty.
      EXPECT_EQ(testing::list_host_dir(w.host(c.made)), std::vector<std::string>{});
    }
  }
}

// Every way the new file can fail is in fresh_file_test.cc; here that the
// history goes through it, silently on standard output, and the warning
// names the history.
TEST(WriteHistory, a_failed_write_keeps_the_previous_history) {
  test_world w;
  testing::make_host_dir(w.host("net"));
  testing::write_host_file(w.host("net/tarnwick.hst"), "an older history");
  failing_fs ffs(*w.fs);
  ffs.write_fail_after = 30;
  run r(platform{ffs, w.screen, w.out, w.err});
  r.coll.where.netdir = "C:\\net\\";
  sample_pages(r.coll.entries);
  write_history(r.host, r.coll);
  EXPECT_EQ(w.out_text(), "");
  // The warning gives the path as configured, netdir joined directly to the file name, so netdir
  // has to bring its own trailing backslash.
  EXPECT_EQ(w.err_text(),
            "tarnwick: C:\\net\\tarnwick.hst could not be written; the previous history is kept\n");
  EXPECT_EQ(testing::read_host_file(w.host("net/tarnwick.hst")), "an older history");
  EXPECT_EQ(testing::list_host_dir(w.host("net")), (std::vector<std::string>{"tarnwick.hst"}));
}

}  // namespace
}  // namespace tarnwick
