#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "rewriter/scanner.h"
#include "store/entry.h"
#include "support/failing_fs.h"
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

enum class fault { no_create, write_fails, no_rename };

// Makes the temporary page fail: it cannot be created, or its writes fail
// after half the rewritten bytes reached the disk, or it cannot be renamed.
void arm(failing_fs& fs, fault kind, std::size_t page_size) {
  fs.only = "C:\\out\\temp.htm";
  switch (kind) {
    case fault::no_create: fs.refuse_write = true; break;
    case fault::write_fails: fs.write_fail_after = static_cast<std::ptrdiff_t>(page_size / 2); break;
    case fault::no_rename: fs.rename_fails = true; break;
  }
}

const std::string page_text = "<p><img src=pic.gif> and <a href=\"pics/map.htm#n\">map</a>\r\n";
const std::string page_rewritten = "<p><img src=file:/pic.gif> and <a href=file:/map.htm#n>map</a>\r\n";

void set_paths(run& r) {
  r.path.pagedir = "C:\\out\\";
  r.path.pagetemp = "C:\\out\\temp.htm";
}

void collect(run& r) {
  define_page(r.store, "intro.htm", "http://h", "/docs/", "intro", ".htm", "");
  define_page(r.store, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "");
  define_image(r.store, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  r.store.hnext = r.store.plist;
}

TEST(Parse, RewritesThePageInPlace) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  set_paths(w.r);
  collect(w.r);
  parse(w.r, "intro.htm");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
  EXPECT_EQ(w.err_text(), "");
}

ino_t inode_of(const std::string& host_path) {
  struct stat st {};
  EXPECT_EQ(::stat(host_path.c_str(), &st), 0) << host_path;
  return st.st_ino;
}

bool called(const failing_fs& fs, const std::string& call) {
  return std::find(fs.calls.begin(), fs.calls.end(), call) != fs.calls.end();
}

TEST(Parse, ReplacesThePageOnlyWhenTheScanChangedIt) {
  struct change_case {
    const char* label;
    std::string page;
    const char* opts;
    std::string want;
    bool replaced;
  };
  const change_case cases[] = {
      {"links rewritten", page_text, "", page_rewritten, true},
      {"links already local", page_rewritten, "", page_rewritten, false},
      {"no tags", "plain text\r\n", "", "plain text\r\n", false},
      {"tags without links", "<p><b>bold</b><a name=x></a>", "", "<p><b>bold</b><a name=x></a>",
       false},
      {"missing image kept", "<img src=no.gif>x", "", "<img src=no.gif>x", false},
      {"missing image dropped by /p", "<img src=no.gif>x", "P", "x", true},
      {"page ends inside a tag", "x<img src=pic.gif", "", "x<img src=pic.gif", false},
      {"empty page", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    write_host_file(w.host("out/intro.htm"), c.page);
    const ino_t before = inode_of(w.host("out/intro.htm"));
    failing_fs fs(*w.fs);  // only watches
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    collect(r);
    for (const char* o = c.opts; *o; ++o) r.opt.flags[static_cast<std::size_t>(*o - 'A')] = 1;
    parse(r, "intro.htm");
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), c.want);
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_EQ(called(fs, "rename C:\\out\\temp.htm C:\\out\\intro.htm"), c.replaced);
    // The temporary file is made only for a page that changes: an unchanged
    // page is not written at all, so there is nothing to remove either.
    EXPECT_EQ(called(fs, "open_write C:\\out\\temp.htm"), c.replaced);
    EXPECT_FALSE(called(fs, "remove C:\\out\\temp.htm"));
    EXPECT_EQ(inode_of(w.host("out/intro.htm")) == before, !c.replaced);
    EXPECT_EQ(w.err_text(), "");
  }
}

TEST(Parse, MissingPageIsSkippedSilently) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  collect(w.r);
  parse(w.r, "gone.htm");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
  EXPECT_EQ(w.err_text(), "");
}

TEST(Parse, PageStaysAsItWasWhenTheRewriteFails) {
  struct fault_case {
    const char* label;
    fault kind;
  };
  const fault_case cases[] = {
      {"temporary file cannot be created", fault::no_create},
      {"write to the temporary file fails", fault::write_fails},
      {"temporary file cannot be renamed", fault::no_rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    write_host_file(w.host("out/intro.htm"), page_text);
    failing_fs fs(*w.fs);
    arm(fs, c.kind, page_rewritten.size());
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    collect(r);
    parse(r, "intro.htm");
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_text);
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_NE(w.err_text().find("C:\\out\\intro.htm"), std::string::npos) << w.err_text();
  }
}

// The temporary file is made at the first change and filled with the
// unchanged start of the page from the page itself: that start must come
// through whole, however long it is and whatever tags it holds.
TEST(Parse, TheUnchangedStartOfAPageComesThroughWhole) {
  const std::string unit = "ab<b>cd\r\n";  // an unchanged tag and text
  struct start_case {
    const char* label;
    std::string start;
  };
  auto units = [&](std::size_t k) {
    std::string s;
    for (std::size_t i = 0; i < k; ++i) s += unit;
    return s;
  };
  const start_case cases[] = {
      {"the first tag changes", ""},
      {"one unchanged tag before it", units(1)},
      {"a block of plain text exactly", std::string(64 * 1024, 'x')},
      {"just past one block", units(7282)},
      {"several blocks", units(22222) + std::string(5, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    write_host_file(w.host("out/intro.htm"), c.start + "<img src=pic.gif>" + unit + "end");
    set_paths(w.r);
    collect(w.r);
    parse(w.r, "intro.htm");
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")),
              c.start + "<img src=file:/pic.gif>" + unit + "end");
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_EQ(w.err_text(), "");
  }
}

// A page that does not change needs no temporary file, so one that cannot
// be created does not matter to it.
TEST(Parse, AnUnchangedPageNeedsNoTemporaryFile) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_rewritten);
  failing_fs fs(*w.fs);
  arm(fs, fault::no_create, 0);
  run r(platform{fs, w.screen, w.out, w.err});
  set_paths(r);
  collect(r);
  parse(r, "intro.htm");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
  EXPECT_EQ(w.err_text(), "");
}

TEST(Parse, NamesOutsideTheOutputDirectoryAreLeftAlone) {
  struct name_case {
    const char* label;
    std::string filename;  // as a hand-edited index could give it
    std::string host;      // the file it would reach
  };
  const name_case cases[] = {
      {"parent directory", "..\\x.htm", "x.htm"},
      {"parent with slash", "../x.htm", "x.htm"},
      {"subdirectory", "sub\\x.htm", "out/sub/x.htm"},
      {"drive path", "C:\\x.htm", "x.htm"},
      {"the temporary file itself", "TEMP.HTM", "out/TEMP.HTM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out/sub"));
    write_host_file(w.host(c.host), page_text);
    set_paths(w.r);
    collect(w.r);
    define_page(w.r.store, c.filename, "http://h", "/", "x", ".htm", "");
    for (entry* e = w.r.store.plist; e != w.r.store.pnext; e = e->next) e->done = 1;
    page_pass(w.r);
    EXPECT_EQ(w.out_text(), c.filename + "\n");
    EXPECT_EQ(read_host_file(w.host(c.host)), page_text);
    EXPECT_FALSE(host_file_exists(w.host("out/temp.htm")));
    EXPECT_NE(w.err_text().find(c.filename), std::string::npos) << w.err_text();
  }
}

TEST(PagePass, PrintsAndRewritesEveryPageInListOrder) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  write_host_file(w.host("out/map.htm"), "<a href=#n>top</a>");
  set_paths(w.r);
  collect(w.r);
  define_page(w.r.store, "gone.htm", "http://h", "/", "gone", ".htm", "");
  // A fragment entry from an earlier run: shares map.htm, never opened.
  define_page(w.r.store, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "#old");

  page_pass(w.r);

  EXPECT_EQ(w.out_text(), "intro.htm\nmap.htm\ngone.htm\n");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(read_host_file(w.host("out/map.htm")), "<a href=file:/map.htm#n>top</a>");
  EXPECT_EQ(list_host_dir(w.host("out")), (std::vector<std::string>{"intro.htm", "map.htm"}));
  EXPECT_EQ(w.err_text(), "");
  // The links appended two fragment entries (#n from each page); every
  // entry, those included, was visited.
  int fragments = 0;
  for (const entry* e = w.r.store.plist; e; e = e->next) {
    EXPECT_EQ(e->done, 1) << e->filename << e->ref;
    if (e->ref == "#n") ++fragments;
  }
  EXPECT_EQ(fragments, 2);
  EXPECT_EQ(w.r.store.hnext, nullptr);
}

TEST(PagePass, EmptyPageListDoesNothing) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  page_pass(w.r);
  EXPECT_EQ(w.out_text(), "");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
}

}  // namespace
}  // namespace tarnwick
