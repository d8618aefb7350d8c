#include "rewriter/page_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "intake/deferred_copies.h"
#include "store/entry.h"
#include "store/index_files.h"
#include "store/report.h"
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
    case fault::no_create:
      fs.refuse_write = true;
      break;
    case fault::write_fails:
      fs.write_fail_after = static_cast<std::ptrdiff_t>(page_size / 2);
      break;
    case fault::no_rename:
      fs.rename_fails = true;
      break;
  }
}

const std::string page_text = "<p><img src=pic.gif> and <a href=\"pics/map.htm#n\">map</a>\r\n";
const std::string page_rewritten =
    "<p><img src=file:/pic.gif> and <a href=file:/map.htm#n>map</a>\r\n";

void set_paths(run& r) {
  r.coll.where.pagedir = "C:\\out\\";
  r.coll.where.pagetemp = "C:\\out\\temp.htm";
}

void collect(run& r) {
  define_page(r.coll.entries, "intro.htm", "http://h", "/docs/", "intro", ".htm", "");
  define_page(r.coll.entries, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "");
  define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
}

TEST(RewritePageInPlace, RewritesThePageInPlace) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  set_paths(w.r);
  collect(w.r);
  rewrite_page_in_place(w.r.pass, *w.r.coll.entries.first_page);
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

TEST(RewritePageInPlace, ReplacesThePageOnlyWhenTheScanChangedIt) {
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
    rewrite_page_in_place(r.pass, *r.coll.entries.first_page);
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), c.want);
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_EQ(called(fs, "rename C:\\out\\temp.htm C:\\out\\intro.htm"), c.replaced);
    // The temporary file is made only for a page that changes: an unchanged
    // page is not written at all, so there is nothing to remove either.
    EXPECT_EQ(called(fs, "create_new C:\\out\\temp.htm"), c.replaced);
    EXPECT_FALSE(called(fs, "remove C:\\out\\temp.htm"));
    EXPECT_EQ(inode_of(w.host("out/intro.htm")) == before, !c.replaced);
    EXPECT_EQ(w.err_text(), "");
  }
}

TEST(RewritePageInPlace, MissingPageIsSkippedSilently) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  collect(w.r);
  define_page(w.r.coll.entries, "gone.htm", "http://h", "/docs/", "gone", ".htm", "");
  rewrite_page_in_place(w.r.pass, *w.r.coll.entries.page_tail);
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
  EXPECT_EQ(w.err_text(), "");
}

TEST(RewritePageInPlace, PageStaysAsItWasWhenTheRewriteFails) {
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
    rewrite_page_in_place(r.pass, *r.coll.entries.first_page);
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_text);
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_NE(w.err_text().find("C:\\out\\intro.htm"), std::string::npos) << w.err_text();
  }
}

// The temporary file is made at the first change and filled with the
// unchanged start of the page from the page itself: that start must come
// through whole, however long it is and whatever tags it holds.
TEST(RewritePageInPlace, TheUnchangedStartOfAPageComesThroughWhole) {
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
    rewrite_page_in_place(w.r.pass, *w.r.coll.entries.first_page);
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")),
              c.start + "<img src=file:/pic.gif>" + unit + "end");
    EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
    EXPECT_EQ(w.err_text(), "");
  }
}

// A page that does not change needs no temporary file, so one that cannot
// be created does not matter to it.
TEST(RewritePageInPlace, AnUnchangedPageNeedsNoTemporaryFile) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_rewritten);
  failing_fs fs(*w.fs);
  arm(fs, fault::no_create, 0);
  run r(platform{fs, w.screen, w.out, w.err});
  set_paths(r);
  collect(r);
  rewrite_page_in_place(r.pass, *r.coll.entries.first_page);
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
  EXPECT_EQ(w.err_text(), "");
}

TEST(RewritePageInPlace, NamesOutsideTheOutputDirectoryAreLeftAlone) {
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
  };
  for (const auto& c : cases) {
    for (std::size_t threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(threads) + " threads");
      test_world w;
      make_host_dir(w.host("out/sub"));
      write_host_file(w.host(c.host), page_text);
      set_paths(w.r);
      collect(w.r);
      define_page(w.r.coll.entries, c.filename, "http://h", "/", "x", ".htm", "");
      for (entry* e = w.r.coll.entries.first_page; e != w.r.coll.entries.page_tail; e = e->next)
        e->done = 1;
      w.r.page_threads = threads;
      page_pass(w.r.pass, w.r.page_threads);
      EXPECT_EQ(w.out_text(), c.filename + "\n");
      EXPECT_EQ(read_host_file(w.host(c.host)), page_text);
      EXPECT_FALSE(host_file_exists(w.host("out/temp.htm")));
      EXPECT_NE(w.err_text().find(c.filename), std::string::npos) << w.err_text();
    }
  }
}

// The page pass, run on one thread and on four, whatever the machine has.
class PagePass : public ::testing::TestWithParam<std::size_t> {
 protected:
  void pass(run& r) {
    r.page_threads = GetParam();
    page_pass(r.pass, r.page_threads);
  }
};

INSTANTIATE_TEST_SUITE_P(Threads, PagePass, ::testing::Values(std::size_t{1}, std::size_t{4}),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::to_string(info.param) + "Threads";
                         });

// A collected file may have the temporary file's usual name (an index
// from another program, or edited by hand). The pass then writes through a
// name no entry has, rewrites that page like any other and leaves no
// temporary file behind.
TEST_P(PagePass, AFileNamedLikeTheTemporaryFileIsKeptAndRewritten) {
  struct temp_case {
    const char* label;
    const char* page;                 // the page of that name, or none
    std::vector<std::string> images;  // image entries' file names
  };
  const temp_case cases[] = {
      {"a page in capitals", "TEMP.HTM", {}},
      {"a page in lower case", "temp.htm", {}},
      {"a page and an image of the first spare name", "Temp.Htm", {"TEMP~1.HTM"}},
      {"an image", nullptr, {"temp.htm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    write_host_file(w.host("out/intro.htm"), page_text);
    std::vector<std::string> want = {"intro.htm"};
    set_paths(w.r);
    collect(w.r);
    if (c.page != nullptr) {
      write_host_file(w.host(std::string("out/") + c.page), page_text);
      define_page(w.r.coll.entries, c.page, "http://h", "/docs/", "temp", ".htm", "");
      want.push_back(c.page);
    }
    for (const std::string& image : c.images) {
      write_host_file(w.host("out/" + image), "GIF89a");
      define_image(w.r.coll.entries, image, "http://h", "/pics/", "i", ".gif");
      want.push_back(image);
    }
    pass(w.r);
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
    if (c.page != nullptr) {
      EXPECT_EQ(read_host_file(w.host(std::string("out/") + c.page)), page_rewritten);
    }
    for (const std::string& image : c.images)
      EXPECT_EQ(read_host_file(w.host("out/" + image)), "GIF89a");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_host_dir(w.host("out")), want) << "a temporary file was left behind";
    EXPECT_EQ(w.err_text(), "");
  }
}

TEST_P(PagePass, PrintsAndRewritesEveryPageInListOrder) {
  test_world w;
  make_host_dir(w.host("out"));
  write_host_file(w.host("out/intro.htm"), page_text);
  write_host_file(w.host("out/map.htm"), "<a href=#n>top</a>");
  set_paths(w.r);
  collect(w.r);
  define_page(w.r.coll.entries, "gone.htm", "http://h", "/", "gone", ".htm", "");
  // A fragment entry from an earlier run: shares map.htm, never opened.
  define_page(w.r.coll.entries, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "#old");

  pass(w.r);

  EXPECT_EQ(w.out_text(), "intro.htm\nmap.htm\ngone.htm\n");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")), page_rewritten);
  EXPECT_EQ(read_host_file(w.host("out/map.htm")), "<a href=file:/map.htm#n>top</a>");
  EXPECT_EQ(list_host_dir(w.host("out")), (std::vector<std::string>{"intro.htm", "map.htm"}));
  EXPECT_EQ(w.err_text(), "");
  // The links appended two fragment entries (#n from each page); every
  // entry, those included, was visited.
  int fragments = 0;
  for (const entry* e = w.r.coll.entries.first_page; e; e = e->next) {
    EXPECT_EQ(e->done, 1) << e->filename << e->ref;
    if (e->ref == "#n") ++fragments;
  }
  EXPECT_EQ(fragments, 2);
  EXPECT_EQ(w.r.pass.walk.current, nullptr);
}

TEST_P(PagePass, EmptyPageListDoesNothing) {
  test_world w;
  make_host_dir(w.host("out"));
  set_paths(w.r);
  pass(w.r);
  EXPECT_EQ(w.out_text(), "");
  EXPECT_TRUE(list_host_dir(w.host("out")).empty());
}

// ---- pages collected in this run ------------------------------------------

// What the intake leaves for a page new in this run: its entry, and its copy
// from the cache left to the page pass.
void collect_new(run& r, std::string_view filename, std::string_view page, std::string_view name,
                 const std::string& cached, bool checked = false) {
  define_page(r.coll.entries, filename, "http://h", page, name, ".htm", "");
  ASSERT_TRUE(defer_page_copy(r.deferred, r.coll.entries.last_defined, cached, checked));
}

std::size_t count_calls(const failing_fs& fs, const std::string& call) {
  return static_cast<std::size_t>(std::count(fs.calls.begin(), fs.calls.end(), call));
}

bool any_call_names(const failing_fs& fs, const std::string& name) {
  return std::any_of(fs.calls.begin(), fs.calls.end(), [&](const std::string& c) {
    return failing_fs::upper(c).find(failing_fs::upper(name)) != std::string::npos;
  });
}

// The pages' index and the history as the run leaves them.
void write_lists(run& r) {
  r.coll.where.pageindex = "C:\\out\\page.idx";
  r.coll.where.imageindex = "C:\\out\\image.idx";
  r.coll.where.netdir = "C:\\net\\";
  write_indexes(r.host, r.coll);
  write_history(r.host, r.coll);
}

std::string history_of(const std::vector<std::string>& refs) {
  std::string h = "MCOM-Global-history-file-1\r\r\n";
  for (const std::string& ref : refs) h += "file:/" + ref + "\t789036650\r\r\n";
  return h;
}

TEST_P(PagePass, ANewPageIsCopiedFromTheCacheAndRewrittenInOneGo) {
  const std::string blocks(150000, 'x');  // more than two copy blocks
  struct body_case {
    const char* label;
    std::string cached;
    std::string want;
  };
  const body_case cases[] = {
      {"links rewritten", page_text, page_rewritten},
      {"no tags: copied as it is", "plain text\r\n\x1a\xff end", "plain text\r\n\x1a\xff end"},
      {"empty page", "", ""},
      {"a link after several blocks", blocks + "<img src=pic.gif>\r\n",
       blocks + "<img src=file:/pic.gif>\r\n"},
      {"page ends inside a tag", "x<img src=pic.gif", "x<img src=pic.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("cache"));
    write_host_file(w.host("cache/M1"), c.cached);
    write_host_file(w.host("out/map.htm"), "<a name=n>map</a>");  // from an earlier run
    failing_fs fs(*w.fs);                                         // only watches
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    define_page(r.coll.entries, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "");
    define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
    collect_new(r, "intro.htm", "/docs/", "intro", "C:\\cache\\M1");

    pass(r);

    EXPECT_EQ(w.out_text(), "map.htm\nintro.htm\n");
    EXPECT_TRUE(read_host_file(w.host("out/intro.htm")) == c.want) << "intro.htm differs";
    EXPECT_EQ(list_host_dir(w.host("out")), (std::vector<std::string>{"intro.htm", "map.htm"}));
    EXPECT_TRUE(read_host_file(w.host("cache/M1")) == c.cached) << "the cached file changed";
    // One pass: the cached file is read once, the page written once, and
    // neither the page nor a temporary file is read back, renamed or removed.
    EXPECT_EQ(count_calls(fs, "open_read C:\\cache\\M1"), 1u);
    EXPECT_EQ(count_calls(fs, "open_write C:\\out\\intro.htm"), 1u);
    EXPECT_FALSE(called(fs, "open_read C:\\out\\intro.htm"));
    EXPECT_FALSE(any_call_names(fs, "temp.htm"));
    EXPECT_FALSE(any_call_names(fs, "rename "));
    EXPECT_FALSE(any_call_names(fs, "remove "));
    EXPECT_FALSE(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "intro.htm"));
    EXPECT_EQ(w.err_text(), "");
  }
}

// A new page its pass leaves as it came is copied from the cached file in
// the host, a run at a time, and so is each whole run of unchanged bytes
// before a page's first change; what is held at the first change, and what
// follows, is written. Either way the page holds exactly the rewritten bytes.
TEST_P(PagePass, ANewPageIsCopiedInTheHostAsFarAsItsPassLeavesItAsItCame) {
  const std::string plain = "<html><p>no link at all</p><!-- x -->\r\n\xff\x1a";
  const std::string runs(150000, 'y');  // two whole runs and a part
  struct copy_case {
    const char* label;
    std::string cached;
    std::string want;
    std::vector<std::string> copies;  // offset and size of each copy in the host
  };
  const copy_case cases[] = {
      {"unchanged", plain, plain, {"0 " + std::to_string(plain.size())}},
      {"unchanged, past two runs", runs, runs, {"0 65536", "65536 65536", "131072 18928"}},
      {"changed at once",
       "<img src=pic.gif> <a href=elsewhere.htm>",
       "<img src=file:/pic.gif> <a href=elsewhere.htm>",
       {}},
      {"changed after two runs",
       runs + "<img src=pic.gif>",
       runs + "<img src=file:/pic.gif>",
       {"0 65536", "65536 65536"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("cache"));
    write_host_file(w.host("cache/M1"), c.cached);
    failing_fs fs(*w.fs);
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
    collect_new(r, "intro.htm", "/docs/", "intro", "C:\\cache\\M1");

    pass(r);

    EXPECT_TRUE(read_host_file(w.host("out/intro.htm")) == c.want) << "intro.htm differs";
    EXPECT_TRUE(read_host_file(w.host("cache/M1")) == c.cached) << "the cached file changed";
    EXPECT_EQ(fs.range_copies, c.copies);
    EXPECT_EQ(w.err_text(), "");
  }
}

TEST_P(PagePass, ANewPageWhoseCopyFailsIsLeftForALaterRun) {
  const std::string map_cached = "<a href=#top>top</a>\r\n" + std::string(3000, 'm');
  const std::string lost_warning =
      "tarnwick: C:\\out\\map.htm could not be written; it is left for a later run\n";
  const std::string removed_warning =
      "tarnwick: copy to C:\\out\\map.htm failed; the partial copy was removed\n";
  struct fault_case {
    const char* label;
    void (*arm)(failing_fs&);
    std::string err;
  };
  const fault_case cases[] = {
      {"the page cannot be created",
       [](failing_fs& f) {
         f.only = "C:\\out\\map.htm";
         f.refuse_write = true;
       },
       lost_warning},
      {"a write fails part-way",
       [](failing_fs& f) {
         f.only = "C:\\out\\map.htm";
         f.write_fail_after = 1500;
       },
       removed_warning + lost_warning},
      {"the cached file breaks off part-way",
       [](failing_fs& f) {
         f.only = "C:\\cache\\M2";
         f.read_fail_after = 1500;
       },
       removed_warning + lost_warning},
      {"the page cannot be closed",
       [](failing_fs& f) {
         f.only = "C:\\out\\map.htm";
         f.close_fails = true;
       },
       removed_warning + lost_warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("cache"));
    make_host_dir(w.host("net"));
    write_host_file(w.host("cache/M1"), page_text);
    write_host_file(w.host("cache/M2"), map_cached);
    write_host_file(w.host("out/other.htm"), "<p>other");
    failing_fs fs(*w.fs);
    c.arm(fs);
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    // From the indexes: a fragment entry naming the lost page's file in
    // other letter case (its file is gone from the disk), another page and
    // the image.
    define_page(r.coll.entries, "MAP.HTM", "http://h", "/docs/pics/", "map", ".htm", "#old");
    define_page(r.coll.entries, "other.htm", "http://h", "/", "other", ".htm", "");
    define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
    // New in this run. intro.htm links to map.htm#n, which adds a fragment
    // entry of the file while the pass goes on; so does map's own #top.
    collect_new(r, "intro.htm", "/docs/", "intro", "C:\\cache\\M1");
    collect_new(r, "map.htm", "/docs/pics/", "map", "C:\\cache\\M2");
    r.report = open_out(r.host.fs, "C:\\tarnwick.rpt");

    pass(r);

    EXPECT_EQ(w.err_text(), c.err);
    EXPECT_FALSE(host_file_exists(w.host("out/map.htm")));
    // The link reaches the earliest entry of map's URL, the index's.
    EXPECT_EQ(read_host_file(w.host("out/intro.htm")),
              "<p><img src=file:/pic.gif> and <a href=file:/MAP.HTM#n>map</a>\r\n");
    EXPECT_EQ(read_host_file(w.host("out/other.htm")), "<p>other");
    EXPECT_EQ(read_host_file(w.host("cache/M2")), map_cached);
    EXPECT_FALSE(any_call_names(fs, "temp.htm"));

    write_lists(r);
    // Every entry of the file map.htm is left out, whatever its letter case
    // or fragment, so the next run collects the page again; the others stay.
    EXPECT_EQ(read_host_file(w.host("out/page.idx")),
              "other.htm http://h / other .htm \r\n"
              "intro.htm http://h /docs/ intro .htm \r\n");
    EXPECT_EQ(read_host_file(w.host("net/tarnwick.hst")), history_of({"other.htm", "intro.htm"}));
    // Nor do the orphans: there is no page to be reached.
    write_orphans(r.host, r.report, r.coll);
    EXPECT_EQ(read_host_file(w.host("tarnwick.rpt")),
              "orphaned images\r\n\r\norphaned pages\r\n\r\nother.htm\r\nintro.htm\r\n");
    EXPECT_EQ(list_host_dir(w.host("out")),
              (std::vector<std::string>{"image.idx", "intro.htm", "other.htm", "page.idx"}));
    EXPECT_EQ(w.err_text(), c.err);
  }
}

// Without a failure the same pages are all listed: the lists above are
// short because of the lost page and nothing else.
TEST_P(PagePass, NewPagesAndTheirFragmentEntriesAreListed) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("cache"));
  make_host_dir(w.host("net"));
  write_host_file(w.host("cache/M1"), page_text);
  write_host_file(w.host("cache/M2"), "<a href=#top>top</a>");
  set_paths(w.r);
  define_image(w.r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  collect_new(w.r, "intro.htm", "/docs/", "intro", "C:\\cache\\M1");
  collect_new(w.r, "map.htm", "/docs/pics/", "map", "C:\\cache\\M2");
  pass(w.r);
  write_lists(w.r);
  EXPECT_EQ(read_host_file(w.host("out/map.htm")), "<a href=file:/map.htm#top>top</a>");
  EXPECT_EQ(read_host_file(w.host("out/page.idx")),
            "intro.htm http://h /docs/ intro .htm \r\n"
            "map.htm http://h /docs/pics/ map .htm \r\n"
            "map.htm http://h /docs/pics/ map .htm #n\r\n"
            "map.htm http://h /docs/pics/ map .htm #top\r\n");
  EXPECT_EQ(read_host_file(w.host("net/tarnwick.hst")),
            history_of({"intro.htm", "map.htm", "map.htm#n", "map.htm#top"}));
  EXPECT_EQ(w.err_text(), "");
}

// A cached file that is gone by the time of the pass. One the intake found
// readable (a table entry: it was removed during the intake, or cannot be
// opened now) is a failed copy: listed nowhere, so a later run collects it.
// One never checked (a manual entry may name none at all) stays registered
// with nothing copied, as a plain copy of a missing file leaves it.
TEST_P(PagePass, ANewPageWhoseCachedFileIsMissing) {
  struct missing_case {
    const char* label;
    bool checked;
  };
  const missing_case cases[] = {
      {"never checked", false},
      {"found readable before", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_world w;
    make_host_dir(w.host("out"));
    make_host_dir(w.host("net"));
    failing_fs fs(*w.fs);
    run r(platform{fs, w.screen, w.out, w.err});
    set_paths(r);
    collect_new(r, "intro.htm", "/docs/", "intro", "C:\\cache\\GONE", c.checked);
    pass(r);
    EXPECT_EQ(w.out_text(), "intro.htm\n");
    EXPECT_TRUE(list_host_dir(w.host("out")).empty());
    EXPECT_FALSE(any_call_names(fs, "open_write"));
    EXPECT_FALSE(is_deferred(r.deferred, r.coll.where.pagedir, "C:\\out\\", "intro.htm"));
    write_lists(r);
    if (c.checked) {
      EXPECT_EQ(read_host_file(w.host("out/page.idx")), "");
      EXPECT_EQ(read_host_file(w.host("net/tarnwick.hst")), history_of({}));
      EXPECT_NE(w.err_text().find("intro.htm could not be written"), std::string::npos)
          << w.err_text();
    } else {
      EXPECT_EQ(read_host_file(w.host("out/page.idx")),
                "intro.htm http://h /docs/ intro .htm \r\n");
      EXPECT_EQ(read_host_file(w.host("net/tarnwick.hst")), history_of({"intro.htm"}));
      EXPECT_EQ(w.err_text(), "");
    }
  }
}

// An entry from the index and a new one can share a file name (the old
// page's file was deleted, so the intake gave its name away again). The
// first visit makes the copy and rewrites it against the index entry's
// URL; the second rewrites that file in place against the new entry's, as
// it would have rewritten a copy made by the intake.
TEST_P(PagePass, AFileNameVisitedTwiceIsCopiedOnceThenRewrittenInPlace) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("cache"));
  // pic.gif resolves only against /docs/, old.gif only against /old/.
  write_host_file(w.host("cache/M1"), "<img src=pic.gif><img src=old.gif>");
  failing_fs fs(*w.fs);
  run r(platform{fs, w.screen, w.out, w.err});
  set_paths(r);
  define_page(r.coll.entries, "intro.htm", "http://h", "/old/", "intro", ".htm", "");
  define_image(r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  define_image(r.coll.entries, "old.gif", "http://h", "/old/", "old", ".gif");
  collect_new(r, "intro.htm", "/docs/", "intro", "C:\\cache\\M1");

  pass(r);

  EXPECT_EQ(w.out_text(), "intro.htm\nintro.htm\n");
  EXPECT_EQ(read_host_file(w.host("out/intro.htm")),
            "<img src=file:/pic.gif><img src=file:/old.gif>");
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"intro.htm"});
  EXPECT_EQ(count_calls(fs, "open_read C:\\cache\\M1"), 1u);
  EXPECT_EQ(count_calls(fs, "open_write C:\\out\\intro.htm"), 1u);
  EXPECT_EQ(count_calls(fs, "rename C:\\out\\temp.htm C:\\out\\intro.htm"), 1u);
  EXPECT_EQ(w.err_text(), "");
}

// The copy of a new page is made under the name the intake chose for it,
// as the intake's own copy would have been, even when an earlier entry
// reaches the file first under another letter case.
TEST_P(PagePass, ANewPageIsCreatedUnderItsOwnSpelling) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("cache"));
  write_host_file(w.host("cache/M1"), "<img src=pic.gif>");
  set_paths(w.r);
  define_page(w.r.coll.entries, "intro.htm", "http://h", "/old/", "intro", ".htm", "");
  define_image(w.r.coll.entries, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  collect_new(w.r, "INTRO.HTM", "/docs/", "intro", "C:\\cache\\M1");
  pass(w.r);
  EXPECT_EQ(list_host_dir(w.host("out")), std::vector<std::string>{"INTRO.HTM"});
  EXPECT_EQ(read_host_file(w.host("out/INTRO.HTM")), "<img src=file:/pic.gif>");
  EXPECT_EQ(w.err_text(), "");
}

}  // namespace
}  // namespace tarnwick
