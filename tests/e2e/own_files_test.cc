// The program's own files in the output directory (the temporary page, the
// indexes and their new files) and beside it (the history, the report) must
// never cost a collected file, nor reach a file elsewhere through a link.
// Each case runs with both builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/world.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::vector<std::pair<const char*, std::string>> builds = {
    {"indexed lookups", binary_path()}, {"plain lookups", plain_binary_path()}};

result run_with(const sandbox& box, const std::string& binary, std::vector<std::string> args = {}) {
  invocation how;
  how.args = std::move(args);
  how.binary = binary;
  return box.run(how);
}

// A page of the collection may be named temp.htm (an index made by another
// program, or edited): it is kept, and rewritten like the others.
TEST(E2eOwnFiles, ACollectedPageNamedTempHtmIsKeptAndRewritten) {
  for (const auto& [label, binary] : builds) {
    SCOPED_TRACE(label);
    sandbox box({{"tarnwick.cfg", standard_cfg},
                 {"out/page.idx",
                  "temp.htm http://h.org / temp .html \r\n"
                  "a.htm http://h.org / a .html \r\n"
                  "b.htm http://h.org / b .html \r\n"},
                 {"out/image.idx", ""},
                 {"out/temp.htm", "<a href=a.html>to a</a>"},
                 {"out/a.htm", "<a href=temp.html>temp</a>"},
                 {"out/b.htm", "<a href=temp.html>temp</a><a href=b.html>b</a>"},
                 {"net/cache/fat", fat_of({{"M1.HTM", "http://h.org/a.html", "text/html"}})},
                 {"net/cache/M1.HTM", "cached"}});
    result got = run_with(box, binary, {"/a"});
    EXPECT_TRUE(exited_with(
        got, lines({"reading page index", "reading image index", "opening FAT", "temp.htm", "a.htm",
                    "b.htm", "writing orphans", "writing page index", "writing image index"})));
    EXPECT_EQ(got.err.find("tarnwick:"), std::string::npos) << got.err;
    tree out;
    for (const auto& [path, bytes] : box.snapshot())
      if (path.rfind("out/", 0) == 0) out[path] = bytes;
    EXPECT_TRUE(
        same_tree({{"out/page.idx",
                    "temp.htm http://h.org / temp .html \r\n"
                    "a.htm http://h.org / a .html \r\n"
                    "b.htm http://h.org / b .html \r\n"},
                   {"out/image.idx", ""},
                   {"out/temp.htm", "<a href=file:/a.htm>to a</a>"},
                   {"out/a.htm", "<a href=file:/temp.htm>temp</a>"},
                   {"out/b.htm", "<a href=file:/temp.htm>temp</a><a href=file:/b.htm>b</a>"}},
                  out))
        << "the page named temp.htm was lost, or a temporary file was left behind";
  }
}

// Links, dangling or not, where the program makes or writes its files: what
// they point to is never written, and the run collects all the same.
TEST(E2eOwnFiles, NothingIsWrittenThroughALink) {
  struct link_case {
    const char* label;
    const char* at;      // the link, relative to the root
    const char* target;  // relative to the link's directory
    const char* copy;    // where the new page is collected
  };
  const link_case cases[] = {
      {"the temporary page", "out/temp.htm", "../outside/victim", "new.htm"},
      {"a dangling link at the name a new page gets", "out/new.htm", "../outside/created",
       "new00000.htm"},
      {"a dangling link at the name a new image gets", "out/pic.gif", "../outside/created",
       "new.htm"},
      {"the page index's new file", "out/page.idx.new", "../outside/victim", "new.htm"},
      {"the image index's new file", "out/image.idx.new", "../outside/victim", "new.htm"},
      {"the history's new file", "net/tarnwick.hst.new", "../outside/victim", "new.htm"},
      {"the report", "tarnwick.rpt", "outside/victim", "new.htm"},
  };
  const std::vector<cached> objects = {{"M1.HTM", "http://h.org/new.html", "text/html"},
                                       {"M2.GIF", "http://h.org/pic.gif", "image/gif"}};
  for (const auto& [label, binary] : builds) {
    for (const link_case& c : cases) {
      SCOPED_TRACE(std::string(label) + ": " + c.label);
      // An older page that links to the new one, so that the pass rewrites
      // it through the temporary file.
      sandbox box(merged(cache_world(objects, {"<a href=old.html>back</a>", "GIF89a"}),
                         {{"out/page.idx", "old.htm http://h.org / old .html \r\n"},
                          {"out/old.htm", "<a href=new.html>new</a>"},
                          {"outside/victim", "precious"}}));
      fs::create_directories(box.root() / "net");
      fs::create_symlink(c.target, box.root() / c.at);
      result got = run_with(box, binary);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(box.read("outside/victim"), "precious");
      EXPECT_FALSE(fs::exists(fs::symlink_status(box.root() / "outside/created")))
          << "a file was created through the link";
      EXPECT_EQ(box.read("out/old.htm"), "<a href=file:/" + std::string(c.copy) + ">new</a>");
      EXPECT_EQ(box.read(std::string("out/") + c.copy), "<a href=file:/old.htm>back</a>");
      const std::string pages = box.read("out/page.idx");
      const std::string images = box.read("out/image.idx");
      EXPECT_NE(pages.find(" http://h.org / new .html \r\n"), std::string::npos) << pages;
      EXPECT_NE(images.find(" http://h.org / pic .gif\r\n"), std::string::npos) << images;
      EXPECT_EQ(box.read("net/tarnwick.hst").rfind("MCOM-Global-history-file-1\r\r\n", 0), 0u);
      for (const char* own : {"out/temp.htm", "out/page.idx", "out/image.idx", "net/tarnwick.hst"})
        EXPECT_FALSE(fs::is_symlink(box.root() / own) && std::string(own) != c.at) << own;
    }
  }
}

// While the browser directory, or the current one, is the output directory,
// the history's or the report's name is the program's there: a page of that
// name is collected under another.
TEST(E2eOwnFiles, TheHistoryAndTheReportNeverTakeACollectedPage) {
  struct beside_case {
    const char* label;
    std::string cfg;
    const char* url;
    const char* own;       // the program's file there
    const char* own_head;  // how it begins
    const char* copy;      // where the page goes instead
  };
  const beside_case cases[] = {
      {"history", "out\\\r\nimg\\\r\nout\\\r\nnet\\cache\\\r\n", "http://h.org/tarnwick.hst",
       "out/tarnwick.hst", "MCOM-Global-history-file-1\r\r\n", "out/tarnwic0.hst"},
      {"report", ".\\\r\nimg\\\r\nnet\\\r\nnet\\cache\\\r\n", "http://h.org/tarnwick.rpt",
       "tarnwick.rpt", "orphaned images\r\n", "tarnwic0.rpt"},
  };
  for (const auto& [label, binary] : builds) {
    for (const beside_case& c : cases) {
      SCOPED_TRACE(std::string(label) + ": " + c.label);
      sandbox box(merged(cache_world({{"M1.TXT", c.url, "text/plain"}}, {"the collected page"}),
                         {{"tarnwick.cfg", c.cfg}}));
      fs::create_directories(box.root() / "net");
      result got = run_with(box, binary);
      EXPECT_EQ(got.status, 0);
      EXPECT_EQ(box.read(c.own).rfind(c.own_head, 0), 0u) << escape(box.read(c.own));
      EXPECT_EQ(box.read(c.copy), "the collected page");
      // A second run finds nothing new and keeps both.
      got = run_with(box, binary, {"/a"});
      EXPECT_EQ(box.read(c.copy), "the collected page");
    }
  }
}

}  // namespace
}  // namespace e2e
