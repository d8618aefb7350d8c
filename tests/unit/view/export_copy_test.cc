#include "view/export_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "view/start_page.h"

namespace tarnwick::view {
namespace {

// A collection directory of the given index lines and files, loaded.
struct export_fixture {
  export_fixture(const std::string& pages, const std::string& images,
                 std::initializer_list<std::pair<std::string, std::string>> files) {
    src = dir.path() + "/my.coll";
    testing::make_host_dir(src);
    testing::write_host_file(src + "/page.idx", pages);
    testing::write_host_file(src + "/image.idx", images);
    for (const auto& [name, bytes] : files) testing::write_host_file(src + "/" + name, bytes);
    // Given as a path that is no shorter way to it, as a user may type it.
    auto loaded = load_collection(dir.path() + "/./my.coll/");
    EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    if (loaded) c = std::move(*loaded);
    dest = dir.path() + "/copy";
  }
  std::string read(const std::string& name) const {
    return testing::read_host_file(dest + "/" + name);
  }
  testing::scoped_temp_dir dir;
  std::string src, dest;
  std::unique_ptr<collection> c;
};

// Names that differ only in letter case are two files: both are exported
// under their own names, counted and named in the warnings, and each
// page's links lead to the file they name.
TEST(ExportCopy, KeepsNamesThatDifferOnlyInCaseApart) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows folder cannot hold both names to begin with";
#endif
  export_fixture f("a.htm http://h / a .htm \r\nA.HTM http://h / A .HTM \r\n",
                   "p.gif http://h / p .gif\r\n",
                   {{"a.htm", "<title>small</title><a href=\"file:/A.HTM\">big</a>"},
                    {"A.HTM", "<title>BIG</title><a href=\"file:/a.htm\">small</a>"},
                    {"p.gif", "GIF89a"}});
  std::size_t calls = 0, last_total = 0;
  export_result r = f.c ? export_copy(*f.c, f.dest,
                                      [&](std::size_t, std::size_t total) {
                                        ++calls;
                                        last_total = total;
                                      })
                        : export_result{};
  ASSERT_TRUE(r.written) << r.written.message();
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(r.images, 1u);
  EXPECT_EQ(r.case_twins, 1u);
  EXPECT_EQ(r.case_twins_left_out, 0u);  // this host tells letter case apart
  EXPECT_EQ(r.case_warnings, std::vector<std::string>{"a.htm and A.HTM"});
  EXPECT_EQ(f.read("a.htm"), "<title>small</title><a href=\"A.HTM\">big</a>");
  EXPECT_EQ(f.read("A.HTM"), "<title>BIG</title><a href=\"a.htm\">small</a>");
  EXPECT_EQ(calls, 3u);
  EXPECT_EQ(last_total, 3u);

  // Served, each name gives its own file's bytes.
  for (const char* name : {"a.htm", "A.HTM"}) {
    in_file in(open_listed(*f.c, *listed_file(*f.c, name)).source);
    std::string bytes;
    for (int ch; (ch = in.get()) != in_file::eof;) bytes += static_cast<char>(ch);
    EXPECT_EQ(bytes, testing::read_host_file(f.src + "/" + name)) << name;
  }
}

// The copy names the collection, never the path it was exported from; its
// start page, style sheet, script and data files lie beside it.
TEST(ExportCopy, RecordsTheCollectionsNameOnly) {
  export_fixture f("index.htm http://h / index .html \r\n", "",
                   {{"index.htm", "<title>Home</title>"}});
  export_result r = f.c ? export_copy(*f.c, f.dest) : export_result{};
  ASSERT_TRUE(r.written) << r.written.message();
  const std::string index = f.read("index.html");
  EXPECT_NE(index.find("<p class=where>my.coll &middot;"), std::string::npos);
  EXPECT_EQ(index.find(f.dir.path()), std::string::npos);
  EXPECT_EQ(f.read("start.css"), std::string(start_page_style()));
  EXPECT_EQ(f.read("start.js"), start_page_script());
  EXPECT_NE(f.read("data/pages-1.js").find("Home"), std::string::npos);
  EXPECT_EQ(f.read("data/pages-1.js").find(f.dir.path()), std::string::npos);
}

struct name_case {
  const char* dir;
  const char* name;
};

TEST(CollectionName, LastComponentOnly) {
  const name_case cases[] = {
      {"/home/u/dos/out/", "out"},
      {"/home/u/dos/out", "out"},
      {"/home/u/./out/.", "out"},
      {"/home/u/out/x/..", "out"},
      {"/", "/"},
      {"out", "out"},
  };
  for (const name_case& c : cases) EXPECT_EQ(collection_name(c.dir), c.name) << c.dir;
}

}  // namespace
}  // namespace tarnwick::view
