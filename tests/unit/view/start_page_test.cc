#include "view/start_page.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_fs.h"

namespace tarnwick::view {
namespace {

struct text_case {
  const char* what;
  std::string bytes;
  std::string html;
};

TEST(HtmlText, EscapesAndTakesOtherBytesAsLatin1) {
  const text_case cases[] = {
      {"plain", "Walker's guide", "Walker&#39;s guide"},
      {"markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"Latin-1", "caf\xe9", "caf\xc3\xa9"},
      {"UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"cut UTF-8 is Latin-1", "\xc3", "\xc3\x83"},
      {"control bytes", std::string("a\0b\x1b", 4), "a b "},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(html_text(c.bytes), c.html);
  }
}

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
    c.fs = std::make_unique<testing::memory_fs>();
    for (std::size_t i = 0; i < pages; ++i) {
      std::string name = "p" + std::to_string(i) + ".htm";
      define_page(c.store, name, "http://h", "/", "p" + std::to_string(i), ".html", "");
    }
    define_image(c.store, "logo.gif", "http://h", "/", "logo", ".gif");
    c.pages = fold_pages(c.store);
    c.images = {c.store.ilist};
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

TEST(RenderStartPage, ExportedListsEverythingWithRelativeLinks) {
  small_collection s(250);
  std::string html = render_start_page(s.c, s.facts, start_query{}, page_mode::exported);
  EXPECT_EQ(s.count(html, "<td class=title><a href=\"p"), 250u);
  EXPECT_EQ(html.find("href=\"/"), std::string::npos);
  EXPECT_EQ(html.find("class=pager"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"logo.gif\""), std::string::npos);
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

}  // namespace
}  // namespace tarnwick::view
