#include "run/config.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::test_world;

struct config_case {
  const char* what;
  std::string file;
  // Filled by position: pagedir, imagedir, netdir, cachedir, pageindex, imageindex, pagetemp,
  // fatindex. Reordering the members of paths would shift the values in the table.
  paths expected;
};

TEST(ReadConfig, KeepsFourLinesAndDerivesEveryPath) {
  const config_case cases[] = {
      {"four lines",
       "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\nD:\\cache\\\r\n",
       {"C:\\out\\", "C:\\img\\", "C:\\net\\", "D:\\cache\\", "C:\\out\\page.idx",
        "C:\\out\\image.idx", "C:\\out\\temp.htm", "D:\\cache\\fat"}},
      {"three lines: the cache lies below the browser directory",
       "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\n",
       {"C:\\out\\", "C:\\img\\", "C:\\net\\", "C:\\net\\cache\\", "C:\\out\\page.idx",
        "C:\\out\\image.idx", "C:\\out\\temp.htm", "C:\\net\\cache\\fat"}},
      {"empty file: everything in the current directory",
       "",
       {"", "", "", "cache\\", "page.idx", "image.idx", "temp.htm", "cache\\fat"}},
      {"blank lines are passed over, the last line needs no line end",
       "\r\n\r\nA\\\n\nB\\\rC\\\r\n\r\n\r\nD\\",
       {"A\\", "B\\", "C\\", "D\\", "A\\page.idx", "A\\image.idx", "A\\temp.htm", "D\\fat"}},
      {"tabs become spaces, nothing is trimmed",
       "\tC:\\my\tdir\\ \r\nx\r\ny\\\r\n",
       {" C:\\my dir\\ ", "x", "y\\", "y\\cache\\", " C:\\my dir\\ page.idx",
        " C:\\my dir\\ image.idx", " C:\\my dir\\ temp.htm", "y\\cache\\fat"}},
      {"a directory without its backslash joins the names",
       "c:\\pages\nc:\\i\nc:\\n\nc:\\c\n",
       {"c:\\pages", "c:\\i", "c:\\n", "c:\\c", "c:\\pagespage.idx", "c:\\pagesimage.idx",
        "c:\\pagestemp.htm", "c:\\cfat"}},
      {"lines after the fourth are ignored",
       "a\\\nb\\\nc\\\nd\\\ne\\\n",
       {"a\\", "b\\", "c\\", "d\\", "a\\page.idx", "a\\image.idx", "a\\temp.htm", "d\\fat"}},
      {"control bytes are dropped",
       "\x01o\x1A"
       "ut\\\xFF\n",
       {"out\\", "", "", "cache\\", "out\\page.idx", "out\\image.idx", "out\\temp.htm",
        "cache\\fat"}},
  };
  for (const config_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_world w;
    testing::write_host_file(w.host("tarnwick.cfg"), c.file);
    const outcome<paths> got = read_config(w.r.host);
    ASSERT_TRUE(got.ok());
    const paths& p = *got;
    EXPECT_EQ(p.pagedir, c.expected.pagedir);
    EXPECT_EQ(p.imagedir, c.expected.imagedir);
    EXPECT_EQ(p.netdir, c.expected.netdir);
    EXPECT_EQ(p.cachedir, c.expected.cachedir);
    EXPECT_EQ(p.pageindex, c.expected.pageindex);
    EXPECT_EQ(p.imageindex, c.expected.imageindex);
    EXPECT_EQ(p.pagetemp, c.expected.pagetemp);
    EXPECT_EQ(p.fatindex, c.expected.fatindex);
    EXPECT_EQ(w.out_text(), "");
  }
}

TEST(ReadConfig, MissingFileStopsTheRun) {
  test_world w;
  const outcome<paths> got = read_config(w.r.host);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "cannot find tarnwick.cfg");
  EXPECT_EQ(w.out_text(), "");
}

// A read error anywhere in the file stops the run before any value is
// used: values cut short would name other directories (all four empty: the
// current one).
TEST(ReadConfig, FileThatBreaksOffStopsTheRun) {
  const std::string file =
      "C:\\out\\\r\nC:\\img\\\r\nC:\\net\\\r\nC:\\cache\\\r\n" + std::string(200, '#') + "\r\n";
  const std::ptrdiff_t breaks[] = {0, 1, 12, 40, static_cast<std::ptrdiff_t>(file.size()) - 1};
  for (std::ptrdiff_t at : breaks) {
    SCOPED_TRACE("read error after " + std::to_string(at) + " bytes");
    test_world w;
    testing::write_host_file(w.host("tarnwick.cfg"), file);
    testing::failing_fs ffs(*w.fs);
    ffs.read_fail_after = at;
    run r(platform{ffs, w.screen, w.out, w.err});
    const outcome<paths> got = read_config(r.host);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), "tarnwick.cfg could not be read to its end");
  }
  test_world whole;
  testing::write_host_file(whole.host("tarnwick.cfg"), file);
  const outcome<paths> got = read_config(whole.r.host);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->cachedir, "C:\\cache\\");
}

struct length_case {
  int line;             // which configured line is long (1-4)
  std::size_t length;   // its length
  const char* message;  // empty: accepted
};

TEST(ReadConfig, RefusesLinesTooLongForTheirPaths) {
  const length_case cases[] = {
      {1, 118, ""},
      {1, 119, "tarnwick.cfg line 1 (output directory) is longer than 118 characters"},
      {2, 127, ""},
      {2, 128, "tarnwick.cfg line 2 (image directory) is longer than 127 characters"},
      {3, 115, ""},
      {3, 116, "tarnwick.cfg line 3 (browser directory) is longer than 115 characters"},
      {4, 124, ""},
      {4, 125, "tarnwick.cfg line 4 (cache directory) is longer than 124 characters"},
      // Longer than a line can be: still refused, never cut to fit.
      {1, 400, "tarnwick.cfg line 1 (output directory) is longer than 118 characters"},
  };
  for (const length_case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line) + ", " + std::to_string(c.length) +
                 " characters");
    std::string long_dir = "C:\\" + std::string(c.length - 4, 'd') + "\\";
    std::string file;
    for (int line = 1; line <= 4; ++line) file += (line == c.line ? long_dir : "C:\\x\\") + "\r\n";
    test_world w;
    testing::write_host_file(w.host("tarnwick.cfg"), file);
    const outcome<paths> got = read_config(w.r.host);
    EXPECT_EQ(got.ok(), *c.message == '\0');
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(w.out_text(), "");
  }
}

TEST(ReadConfig, EmptyCacheLineAtTheLimitOfTheBrowserDirectory) {
  // The longest browser directory still leaves room for "cache\fat".
  std::string net = "C:\\" + std::string(111, 'n') + "\\";
  test_world w;
  testing::write_host_file(w.host("tarnwick.cfg"), "o\\\ni\\\n" + net + "\n");
  const outcome<paths> got = read_config(w.r.host);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->fatindex, net + "cache\\fat");
  EXPECT_LE(got->fatindex.size(), 127u);
}

}  // namespace
}  // namespace tarnwick
