#include "commands/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/options.h"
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

// The lines a listing prints for `lines`, each with its line end.
std::string printed(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A small collection: filename, site, page, name, extn, ref.
void define_collection(entry_store& st) {
  define_page(st, "INDEX.HTM", "http://host", "/", "index", ".html", "");
  define_page(st, "PAGE.HTM", "http://host", "/dir/", "page", ".htm", "");
  define_page(st, "DIR.HTM", "http://host", "/dir/", "", "", "");
  define_page(st, "SUB.HTM", "http://host", "/dir/sub/", "page", ".htm", "");
  define_page(st, "OTHER.HTM", "http://other", "/", "index", ".htm", "");
  define_page(st, "TOP.HTM", "http://host", "", "", "", "");
  define_page(st, "PAGE.HTM", "http://host", "/dir/", "page", ".htm", "#top");  // fragment entry
  define_page(st, "AB_.HTM", "http://host", "/dir/", "ab*", "", "");
  define_page(st, "AB.HTM", "http://host", "/dir/", "ab", ".htm", "");
  define_page(st, "MIXED.HTM", "http://Host", "/Dir/", "Mixed", ".htm", "");
  // An image is never listed, whatever the pattern.
  define_image(st, "PAGE.GIF", "http://host", "/dir/", "page", ".gif");
}

struct pattern_case {
  const char* pattern;
  std::vector<std::string> listed;
};

TEST(ListCommand, MatchesThePatternFieldsOverThePageList) {
  const std::string page = "http://host/dir/page";
  const pattern_case cases[] = {
      {"*",
       {"http://host/index", page, "http://host/dir/", "http://host/dir/sub/page",
        "http://other/index", "http://host", page, "http://host/dir/ab*", "http://host/dir/ab",
        "http://Host/Dir/Mixed"}},
      // The page part "/" widens to every directory of the site.
      {"http://host/*",
       {"http://host/index", page, "http://host/dir/", "http://host/dir/sub/page", "http://host",
        page, "http://host/dir/ab*", "http://host/dir/ab", "http://Host/Dir/Mixed"}},
      // Not the directories below.
      {"http://host/dir/*",
       {page, "http://host/dir/", page, "http://host/dir/ab*", "http://host/dir/ab",
        "http://Host/Dir/Mixed"}},
      // The name is not widened: only the empty name matches.
      {"http://host/dir/", {"http://host/dir/"}},
      {"http://host", {"http://host/dir/", "http://host"}},
      // The extension and the fragment play no part; fragment entries are
      // listed once each.
      {"http://host/dir/page.gif", {page, page}},
      {"http://host/dir/page#elsewhere", {page, page}},
      {"*.gif",
       {"http://host/index", page, "http://host/dir/", "http://host/dir/sub/page",
        "http://other/index", "http://host", page, "http://host/dir/ab*", "http://host/dir/ab",
        "http://Host/Dir/Mixed"}},
      // Only a leading '*' is a wildcard, and it takes the whole field.
      {"*/index", {"http://host/index", "http://other/index"}},
      {"ab*", {"http://host/dir/ab*"}},
      {"*xyz/ab", {"http://host/dir/ab"}},
      // Case plays no part.
      {"HTTP://HOST/DIR/*",
       {page, "http://host/dir/", page, "http://host/dir/ab*", "http://host/dir/ab",
        "http://Host/Dir/Mixed"}},
      {"http://host/dir/MIXED.htm", {"http://Host/Dir/Mixed"}},
      {"http://nowhere/*", {}},
      {"http://host/dir/pag", {}},
  };
  for (const pattern_case& c : cases) {
    SCOPED_TRACE(c.pattern);
    test_world w;
    define_collection(w.r.coll.entries);
    parse_switches(w.r.opt, {"/d", c.pattern});
    EXPECT_EQ(list_command(w.r.host, w.r.opt, w.r.coll), flow::stop);
    EXPECT_EQ(w.out_text(), printed(c.listed));
  }
}

TEST(Patsearch, StopsAtTheEntryWhereItStandsAndRunsOffTheEnd) {
  test_world w;
  entry_store& st = w.r.coll.entries;
  define_collection(st);
  const entry* cursor = st.first_page;
  next_match(cursor, "*", "*", "*");
  EXPECT_EQ(cursor, st.first_page);  // a match where it stands is not passed over
  cursor = st.first_page->next;      // PAGE.HTM
  next_match(cursor, "*", "*", "index");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->filename, "OTHER.HTM");  // searches from the cursor on, not from the head
  cursor = cursor->next;
  next_match(cursor, "*", "*", "index");
  EXPECT_EQ(cursor, nullptr);
}

TEST(ListCommand, EmptyCollectionPrintsNothing) {
  test_world w;
  parse_switches(w.r.opt, {"/d", "*"});
  EXPECT_EQ(list_command(w.r.host, w.r.opt, w.r.coll), flow::stop);
  EXPECT_EQ(w.out_text(), "");
}

struct usage_case {
  const char* name;
  std::vector<std::string> args;
  bool copy;
  std::string printed;
};

TEST(Commands, TooFewArgumentsPrintTitleAndUsage) {
  const std::string list_usage = "DIRECTORY OF CACHE ENTRIES\nusage: tarnwick /d url\n";
  const std::string copy_usage = "COPY CACHE ENTRIES\nusage: tarnwick /c url path\n";
  const usage_case cases[] = {
      {"d alone", {"/d"}, false, list_usage},
      {"d behind its only argument", {"x", "/d"}, false, list_usage},
      {"c alone", {"/c"}, true, copy_usage},
      {"c with one", {"/c", "*"}, true, copy_usage},
      {"c behind its arguments", {"*", "C:\\tgt\\", "/c"}, true, copy_usage},
  };
  for (const usage_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_world w;
    define_collection(w.r.coll.entries);
    parse_switches(w.r.opt, c.args);
    EXPECT_EQ(c.copy ? copy_command(w.r.host, w.r.opt, w.r.coll)
                     : list_command(w.r.host, w.r.opt, w.r.coll),
              flow::stop);
    EXPECT_EQ(w.out_text(), c.printed);
  }
}

TEST(ImageReference, TakesTheFileReferenceOfAnImgSrc) {
  struct ref_case {
    const char* tag;
    std::string reference;
  };
  const ref_case cases[] = {
      {"img src=file:/A.GIF", "A.GIF"},
      {"IMG SRC = FILE:/A.GIF ALT=x", "A.GIF"},
      {"img src=file:/   B.GIF", "B.GIF"},
      {"img src=file:/C.GIF\"", "C.GIF\""},
      {"img src=file:/D.GIF\tx", "D.GIF"},
      {"img src=file:/E.GIF\x80x", "E.GIF"},
      {"img src=file:/F.GIF\x7fx", "F.GIF"},
      {"img alt=x src=file:/G.GIF", "G.GIF"},
      {"img src=http://h/a.gif", ""},
      {"a href=file:/A.HTM", ""},
      {"img file:/A.GIF", ""},      // no src
      {"src=file:/A.GIF img", ""},  // src must follow img
      {"img src=file:/", ""},
  };
  for (const ref_case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(image_reference(c.tag), c.reference);
  }
}

TEST(IsSafeReference, TakesOnlyPlainNamesInOneDirectory) {
  struct safe_case {
    const char* reference;
    bool safe;
  };
  const safe_case cases[] = {
      {"A.GIF", true},       {"a.gif\"", true},  {"LONGNAME12.JPEG", true}, {"", false},
      {".", false},          {"..", false},      {"..\\X.GIF", false},      {"../X.GIF", false},
      {"SUB\\X.GIF", false}, {"C:X.GIF", false}, {"\\X.GIF", false},        {"CON", false},
      {"nul.gif", false},    {"...", true},
  };
  for (const safe_case& c : cases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(is_safe_reference(c.reference), c.safe);
  }
}

const std::string gif_a = "GIF89a-A";
const std::string gif_b = "GIF89a-B";

struct copy_world : test_world {
  explicit copy_world(const std::string& page_bytes) {
    make_host_dir(host("out"));
    make_host_dir(host("tgt"));
    write_host_file(host("out/PAGE.HTM"), page_bytes);
    write_host_file(host("out/A.GIF"), gif_a);
    write_host_file(host("out/B.GIF"), gif_b);
    write_host_file(host("secret.txt"), "private");
    r.coll.where.pagedir = "C:\\out\\";
  }
};

TEST(Copypage, CopiesThePageAndItsImagesPrintingEachDestinationInOrder) {
  const std::string page =
      "<html><body>\r\n"
      "<IMG SRC = file:/A.GIF alt=x>\r\n"
      "text <img src=file:/  B.GIF>\r\n"
      "<img src=file:/A.GIF\">\r\n"      // a quote behind: names no file
      "<img src=file:/MISSING.GIF>\r\n"  // printed, nothing copied
      "<img src=http://host/x.gif>\r\n"  // not a local reference
      "<a href=file:/OTHER.HTM>x</a>\r\n"
      "\xff\xfe\x80 <<img src=file:/B.GIF>\r\n"  // a '<' inside a tag is tag text
      "</body></html>";
  copy_world w(page);
  copy_page(w.r.host, w.r.coll.where, "C:\\tgt\\", "PAGE.HTM");
  EXPECT_EQ(w.out_text(), printed({"C:\\tgt\\PAGE.HTM", "C:\\tgt\\A.GIF", "C:\\tgt\\B.GIF",
                                   "C:\\tgt\\A.GIF\"", "C:\\tgt\\MISSING.GIF", "C:\\tgt\\B.GIF"}));
  EXPECT_EQ(list_host_dir(w.host("tgt")), (std::vector<std::string>{"A.GIF", "B.GIF", "PAGE.HTM"}));
  EXPECT_EQ(read_host_file(w.host("tgt/PAGE.HTM")), page);
  EXPECT_EQ(read_host_file(w.host("tgt/A.GIF")), gif_a);
  EXPECT_EQ(read_host_file(w.host("tgt/B.GIF")), gif_b);
}

TEST(Copypage, ReferencesThatLeaveTheDirectoryAreNeitherReadNorWritten) {
  const std::string page =
      "<img src=file:/..\\secret.txt>"
      "<img src=file:/../secret.txt>"
      "<img src=file:/C:\\secret.txt>"
      "<img src=file:/C:secret.txt>"
      "<img src=file:/\\secret.txt>"
      "<img src=file:/..>"
      "<img src=file:/CON>"
      "<img src=file:/A.GIF>";
  copy_world w(page);
  make_host_dir(w.host("tgt/sub"));
  failing_fs fs(*w.fs);
  run r{platform{fs, w.screen, w.out, w.err}};
  r.coll.where.pagedir = "C:\\out\\";
  copy_page(r.host, r.coll.where, "C:\\tgt\\sub\\", "PAGE.HTM");

  EXPECT_EQ(w.out_text(), printed({"C:\\tgt\\sub\\PAGE.HTM", "C:\\tgt\\sub\\A.GIF"}));
  for (const std::string& p : fs.reads) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(p == "C:\\out\\PAGE.HTM" || p == "C:\\out\\A.GIF");
  }
  for (const std::string& p : fs.writes) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(p == "C:\\tgt\\sub\\PAGE.HTM" || p == "C:\\tgt\\sub\\A.GIF");
  }
  EXPECT_EQ(list_host_dir(w.host("tgt")), std::vector<std::string>{"sub"});
  EXPECT_EQ(list_host_dir(w.host("tgt/sub")), (std::vector<std::string>{"A.GIF", "PAGE.HTM"}));
  EXPECT_EQ(read_host_file(w.host("secret.txt")), "private");
}

TEST(Copypage, PageNamesFromTheIndexAreHeldToTheSameRule) {
  const char* names[] = {
      "..\\secret.txt", "../secret.txt", "C:secret.txt", "\\secret.txt", "..", "", "NUL"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    copy_world w("<img src=file:/A.GIF>");
    make_host_dir(w.host("tgt/sub"));
    failing_fs fs(*w.fs);
    run r{platform{fs, w.screen, w.out, w.err}};
    r.coll.where.pagedir = "C:\\out\\";
    copy_page(r.host, r.coll.where, "C:\\tgt\\sub\\", name);
    EXPECT_EQ(w.out_text(), "");
    EXPECT_TRUE(fs.reads.empty());
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_EQ(list_host_dir(w.host("tgt/sub")), std::vector<std::string>{});
  }
}

TEST(Copypage, TargetWithoutSeparatorIsAPlainPrefix) {
  copy_world w("<img src=file:/A.GIF>");
  copy_page(w.r.host, w.r.coll.where, "C:\\tgt", "PAGE.HTM");
  EXPECT_EQ(w.out_text(), printed({"C:\\tgtPAGE.HTM", "C:\\tgtA.GIF"}));
  EXPECT_TRUE(host_file_exists(w.host("tgtPAGE.HTM")));
  EXPECT_EQ(read_host_file(w.host("tgtA.GIF")), gif_a);
  EXPECT_TRUE(list_host_dir(w.host("tgt")).empty());
}

TEST(Copypage, MissingPageIsPrintedAndNothingIsCopied) {
  copy_world w("");
  copy_page(w.r.host, w.r.coll.where, "C:\\tgt\\", "GONE.HTM");
  EXPECT_EQ(w.out_text(), printed({"C:\\tgt\\GONE.HTM"}));
  EXPECT_TRUE(list_host_dir(w.host("tgt")).empty());
}

TEST(Copypage, TagsOverTheLimitAreNotExamined) {
  auto tag_of = [](const std::string& start, std::size_t length) {
    std::string t = start;
    t.resize(length, ' ');
    return "<" + t + ">";
  };
  // 250 characters between the brackets are examined, 251 are not; the rest
  // of a dropped tag is text, so a tag inside it counts again.
  const std::string page = tag_of("img src=file:/A.GIF", copy_tag_limit) +
                           tag_of("img src=file:/B.GIF", copy_tag_limit + 1) +
                           tag_of("img src=file:/B.GIF", copy_tag_limit + 40) + "<" +
                           std::string(260, 'x') + "<img src=file:/B.GIF>";
  copy_world w(page);
  copy_page(w.r.host, w.r.coll.where, "C:\\tgt\\", "PAGE.HTM");
  EXPECT_EQ(w.out_text(), printed({"C:\\tgt\\PAGE.HTM", "C:\\tgt\\A.GIF", "C:\\tgt\\B.GIF"}));
}

TEST(Copypage, ReferencesTooLongForThePathsArePassedOver) {
  const std::string target = "C:\\tgt\\" + std::string(23, 'd') + "\\";  // 31 characters
  ASSERT_EQ(target.size(), 31u);
  const std::string fits(max_copy_path - target.size(), 'F');
  const std::string too_long(max_copy_path - target.size() + 1, 'L');
  copy_world w("<img src=file:/" + fits + "><img src=file:/" + too_long + ">");
  copy_page(w.r.host, w.r.coll.where, target, "PAGE.HTM");
  EXPECT_EQ(w.out_text(), printed({target + "PAGE.HTM", target + fits}));

  // The same limit holds for the output directory the images come from.
  copy_world v("<img src=file:/" + too_long + ">");
  v.r.coll.where.pagedir = target;
  make_host_dir(v.host("tgt/" + std::string(23, 'd')));
  write_host_file(v.host("tgt/" + std::string(23, 'd') + "/PAGE.HTM"),
                  "<img src=file:/" + too_long + ">");
  copy_page(v.r.host, v.r.coll.where, "C:\\tgt\\", "PAGE.HTM");
  EXPECT_EQ(v.out_text(), printed({"C:\\tgt\\PAGE.HTM"}));
}

TEST(CopyCommand, ListsAndCopiesEveryMatchingPageOncePerEntry) {
  test_world w;
  make_host_dir(w.host("out"));
  make_host_dir(w.host("tgt"));
  write_host_file(w.host("out/PAGE.HTM"), "<img src=file:/A.GIF>");
  write_host_file(w.host("out/A.GIF"), gif_a);
  write_host_file(w.host("out/INDEX.HTM"), "index");
  w.r.coll.where.pagedir = "C:\\out\\";
  define_collection(w.r.coll.entries);
  parse_switches(w.r.opt, {"/c", "http://host/dir/page", "C:\\tgt\\"});
  EXPECT_EQ(copy_command(w.r.host, w.r.opt, w.r.coll), flow::stop);
  const std::vector<std::string> one = {"http://host/dir/page", "C:\\tgt\\PAGE.HTM",
                                        "C:\\tgt\\A.GIF"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(w.out_text(), printed(both));
  EXPECT_EQ(list_host_dir(w.host("tgt")), (std::vector<std::string>{"A.GIF", "PAGE.HTM"}));
  EXPECT_EQ(read_host_file(w.host("tgt/A.GIF")), gif_a);
}

}  // namespace
}  // namespace tarnwick
