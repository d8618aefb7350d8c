#include "store/collection.h"

#include <gtest/gtest.h>

#include <string>

#include "support/failing_fs.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::failing_fs;
using testing::test_world;

paths out_paths() {
  paths p;
  p.pagedir = "C:\\out\\";
  p.pageindex = "C:\\out\\page.idx";
  p.imageindex = "C:\\out\\image.idx";
  p.pagetemp = "C:\\out\\temp.htm";
  return p;
}

TEST(OpenCollection, ReadsBothIndexesAndKeepsWhereTheyLie) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  testing::write_host_file(w.host("out/page.idx"),
                           "A.HTM s /p/ a .htm \r\nB.HTM s /p/ b .htm #r\r\n");
  testing::write_host_file(w.host("out/image.idx"), "I.GIF s /p/ i .gif\r\n");
  outcome<collection> c = open_collection(w.r.host, out_paths());
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->where.pagetemp, "C:\\out\\temp.htm");
  ASSERT_NE(c->entries.first_page, nullptr);
  EXPECT_EQ(c->entries.first_page->filename, "A.HTM");
  ASSERT_NE(c->entries.first_page->next, nullptr);
  EXPECT_EQ(c->entries.first_page->next->ref, "#r");
  ASSERT_NE(c->entries.first_image, nullptr);
  EXPECT_EQ(c->entries.first_image->filename, "I.GIF");
  EXPECT_FALSE(c->pages_partial || c->images_partial);
  EXPECT_EQ(w.out_text(), "reading page index\nreading image index\n");
  EXPECT_EQ(w.err_text(), "");
}

// No index at all is the empty collection of a first run.
TEST(OpenCollection, NoIndexesIsAnEmptyCollection) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  outcome<collection> c = open_collection(w.r.host, out_paths());
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->entries.first_page, nullptr);
  EXPECT_EQ(c->entries.first_image, nullptr);
  EXPECT_EQ(w.out_text(), "");
}

// An index that is there but cannot be opened leaves no collection; the
// failure is left to the caller to say.
TEST(OpenCollection, AnIndexThatCannotBeOpenedLeavesNone) {
  struct refusal_case {
    const char* refused;
    const char* said;
    const char* message;
  };
  const refusal_case cases[] = {
      {"page.idx", "", "cannot read C:\\out\\page.idx: Permission denied"},
      {"image.idx", "reading page index\n", "cannot read C:\\out\\image.idx: Permission denied"},
  };
  for (const refusal_case& k : cases) {
    SCOPED_TRACE(k.refused);
    test_world w;
    testing::make_host_dir(w.host("out"));
    testing::write_host_file(w.host("out/page.idx"), "A.HTM s p a .e \r\n");
    testing::write_host_file(w.host("out/image.idx"), "I.GIF s p i .gif\r\n");
    failing_fs ffs(*w.fs);
    ffs.only = k.refused;
    ffs.read_refusal = "Permission denied";
    const platform host{ffs, w.screen, w.out, w.err};
    outcome<collection> c = open_collection(host, out_paths());
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().message(), k.message);
    EXPECT_EQ(c.error().host_reason(), "Permission denied");
    EXPECT_EQ(w.out_text(), k.said);
  }
}

// What the run leaves: the orphan sections, then both indexes; a page whose
// copy was lost is in neither, whatever the letter case it is named in.
TEST(SaveCollection, WritesTheOrphansThenTheIndexesWithoutLostPages) {
  test_world w;
  testing::make_host_dir(w.host("out"));
  collection& c = w.r.coll;
  c.where = out_paths();
  define_page(c.entries, "A.HTM", "s", "/", "a", ".htm", "");
  define_page(c.entries, "GONE.HTM", "s", "/", "gone", ".htm", "");
  define_image(c.entries, "I.GIF", "s", "/", "i", ".gif");
  mark_lost(c, "gone.htm");
  EXPECT_TRUE(is_lost(c, "GONE.HTM"));
  EXPECT_FALSE(is_lost(c, "A.HTM"));
  out_file report = open_out(*w.fs, "tarnwick.rpt");
  ASSERT_TRUE(report.is_open());
  save_collection(w.r.host, report, c);
  EXPECT_FALSE(report.is_open());
  EXPECT_EQ(w.out_text(), "writing orphans\nwriting page index\nwriting image index\n");
  EXPECT_EQ(w.err_text(), "");
  EXPECT_EQ(testing::read_host_file(w.host("tarnwick.rpt")),
            "orphaned images\r\n\r\nI.GIF\r\norphaned pages\r\n\r\nA.HTM\r\n");
  EXPECT_EQ(testing::read_host_file(w.host("out/page.idx")), "A.HTM s / a .htm \r\n");
  EXPECT_EQ(testing::read_host_file(w.host("out/image.idx")), "I.GIF s / i .gif\r\n");
}

}  // namespace
}  // namespace tarnwick
