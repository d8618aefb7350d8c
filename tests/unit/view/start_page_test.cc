#include "view/start_page.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_fs.h"

namespace tarnwick::view {
namespace {

TEST(Matches, IgnoresLetterCase) {
  EXPECT_TRUE(matches("http://WWW.Tarnwick.org/", "tarnwick"));
  EXPECT_TRUE(matches("anything", ""));
  EXPECT_FALSE(matches("index.htm", "intro"));
  EXPECT_FALSE(matches("ab", "abc"));
}

// A collection of `pages` pages and one image, on a file system with no
// files: every page shows as missing, which the lists do not mind.
struct small_collection {
  explicit small_collection(std::size_t pages) {
    c.files->fs = std::make_unique<testing::memory_fs>();
    for (std::size_t i = 0; i < pages; ++i) {
      std::string name = "p" + std::to_string(i) + ".htm";
      define_page(c.store, name, "http://h", "/", "p" + std::to_string(i), ".html", "");
    }
    define_image(c.store, "logo.gif", "http://h", "/", "logo", ".gif");
    index_collection(c);
  }
  std::size_t count(const std::string& html, const std::string& what) const {
    std::size_t n = 0;
    for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
      ++n;
    return n;
  }
  collection c;
  facts_cache facts;
};

TEST(RenderStartPage, ServedListsComeInPages) {
  small_collection s(250);
  start_query q;
  q.pages_at = 3;
  std::string html = render_start_page(s.c, s.facts, q, page_mode::served);
  EXPECT_EQ(s.count(html, "<td class=title><a href=\"/p"), 50u);  // rows 201 to 250
  EXPECT_NE(html.find("href=\"/p200.htm\""), std::string::npos);
  EXPECT_EQ(html.find("href=\"/p199.htm\""), std::string::npos);
  EXPECT_NE(html.find("201&ndash;250 of 250"), std::string::npos);
  EXPECT_NE(html.find("&lsaquo; Previous"), std::string::npos);
  EXPECT_EQ(html.find("Next &rsaquo;"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"/logo.gif\""), std::string::npos);
}

// The exported page holds the first page of rows; the data files hold every
// row, each once, in order, for the script to page and filter.
TEST(RenderStartPage, ExportedShowsOnePageAndTheDataFilesHoldEveryRow) {
  small_collection s(export_rows_per_file + 250);
  const std::size_t all = export_rows_per_file + 250;
  std::string html = render_start_page(s.c, s.facts, start_query{}, page_mode::exported);
  EXPECT_EQ(s.count(html, "<td class=title><a href=\"p"), rows_per_list);
  EXPECT_EQ(html.find("href=\"/"), std::string::npos);
  EXPECT_NE(html.find("data-list=pages data-total=" + std::to_string(all)), std::string::npos);
  EXPECT_NE(html.find("data-pager=pages"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"logo.gif\""), std::string::npos);
  EXPECT_NE(html.find("<script defer src=\"start.js\">"), std::string::npos);

  std::vector<std::pair<std::string, std::string>> files;
  ASSERT_TRUE(
      write_start_page_data(s.c, s.facts, [&](const std::string& name, const std::string& text) {
        files.emplace_back(name, text);
        return true;
      }));
  // A row's link as the script's string literal holds it.
  const std::string row_start = "td class=title\\u003e\\u003ca href=\\\"p";
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"pages-1.js", "pages-2.js", "images-1.js"}));
  EXPECT_EQ(s.count(files[0].second, row_start), export_rows_per_file);
  EXPECT_EQ(s.count(files[1].second, row_start), 250u);
  EXPECT_EQ(files[0].second.rfind("tarnwickRows(\"pages\",1,[", 0), 0u);
  EXPECT_NE(files[1].second.find("p" + std::to_string(all - 1) + ".htm"), std::string::npos);
  // Nothing in a data file can end the script or start markup.
  for (const auto& f : files) EXPECT_EQ(f.second.find('<'), std::string::npos) << f.first;
}

TEST(RenderStartPage, TheFilterNarrowsEveryList) {
  small_collection s(250);
  start_query q;
  q.filter = "P12";  // p12, p120 to p129
  std::string html = render_start_page(s.c, s.facts, q, page_mode::served);
  EXPECT_EQ(s.count(html, "<td class=title><a href=\"/p"), 11u);
  EXPECT_NE(html.find("11 of 250 match"), std::string::npos);
  EXPECT_NE(html.find("No image matches."), std::string::npos);
  EXPECT_NE(html.find("value=\"P12\""), std::string::npos);
}

// The served page keeps to its policy (no inline style or script: both
// come from their own files), and every control has a name.
TEST(RenderStartPage, NothingInlineAndEveryControlNamed) {
  small_collection s(3);
  for (page_mode mode : {page_mode::served, page_mode::exported}) {
    std::string html = render_start_page(s.c, s.facts, start_query{}, mode);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find(" style="), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(s.count(html, "<script"), 1u);
    EXPECT_EQ(html.find(" on"), std::string::npos);  // no event handler attributes
    EXPECT_NE(html.find("<label for=q>"), std::string::npos);
    EXPECT_NE(html.find("aria-label=\"Image logo.gif, http://h/logo.gif\""), std::string::npos);
  }
  EXPECT_NE(render_start_page(s.c, s.facts, start_query{}, page_mode::served)
                .find("<script defer src=\"/-/start.js\">"),
            std::string::npos);
  EXPECT_EQ(start_page_style().find("outline:none"), std::string::npos);
  EXPECT_NE(start_page_style().find(":focus-visible"), std::string::npos);
}

// A row's filter text is folded as the script folds what is typed.
TEST(RenderStartPage, FilterTextIsFolded) {
  small_collection s(0);
  define_page(s.c.store, "aerger.htm", "http://h", "/", "\xc3\x84rger", ".html", "");
  index_collection(s.c);
  start_query q;
  q.filter = "\xc3\xa4RGER";  // äRGER
  std::string html = render_start_page(s.c, s.facts, q, page_mode::served);
  EXPECT_NE(html.find("1 of 1 match"), std::string::npos);
  EXPECT_NE(html.find("data-filter=\"http://h/\xc3\xa4rger.html aerger.htm\""), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::view
