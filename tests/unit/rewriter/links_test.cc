#include "rewriter/links.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/entry.h"
#include "support/bare_run.h"
#include "text/strings.h"

namespace tarnwick {
namespace {

// A scan on another thread reads the run through a scan_view: only const
// options and a const store, whose lookups hand out const entries.
template <typename T>
constexpr bool read_only = std::is_const_v<std::remove_reference_t<T>>;
static_assert(read_only<decltype(std::declval<scan_view&>().opt)>);
static_assert(read_only<decltype(std::declval<scan_view&>().store)>);
static_assert(
    read_only<decltype(*find_by_url(std::declval<const entry_store&>(), nullptr, "", "", ""))>);
static_assert(
    read_only<decltype(*find_by_filename(std::declval<const entry_store&>(), nullptr, ""))>);

using testing::bare_run;

const std::string long_file(40, 'b');                            // from a hand-edited index
const std::string deep_dir = "/" + std::string(198, 'd') + "/";  // 200 characters
const std::string deep_link_dir = std::string(60, 'e') + "/";
const std::string long_name(246, 'n');

// A small collection: the current pages are intro.htm (in /docs/), p.htm
// (in "dir/", no leading '/') and deep.htm (in a 200-character directory).
void collect(entry_store& st) {
  define_page(st, "intro.htm", "http://h", "/docs/", "intro", ".htm", "");
  define_page(st, "map.htm", "http://h", "/docs/pics/", "map", ".htm", "");
  define_page(st, "show.htm", "http://h", "/docs/", "show", ".htm", "");
  define_page(st, "dindex.htm", "http://h", "/docs/", "", "", "");
  define_page(st, "p.htm", "http://h", "dir/", "p", ".htm", "");
  define_page(st, "q.htm", "http://h", "dir/dir/", "q", ".htm", "");
  define_page(st, long_file, "http://h", "/docs/pics/", "big", ".htm", "");
  define_page(st, "deep.htm", "http://h", deep_dir, "deep", ".htm", "");
  define_page(st, "n.htm", "http://h", "/docs/", long_name, ".htm", "");
  define_image(st, "pic.gif", "http://h", "/docs/", "pic", ".gif");
  define_image(st, "x.gif", "http://h", "/pics/", "x", ".gif");
  define_image(st, "logo.gif", "http://h", "/img/", "logo", ".gif");
  define_image(st, "qi.gif", "http://h", "dir/", "q", ".gif");
  // What a link in deep.htm would resolve to if directories grew unbounded.
  define_image(st, "e.gif", "http://h", deep_dir + deep_link_dir, "x", ".gif");
}

struct handler_case {
  std::string label;
  std::string cur;  // filename of the current page
  std::string opts;
  std::string tag;
  std::string want_tag;
  bool want_missing;
  std::string want_report;
  std::vector<std::string> want_refd;       // filenames, in list order
  std::vector<std::string> want_fragments;  // "filename ref" of appended entries
};

// deep.htm's page index line without its fragment: 229 characters, so a
// fragment of up to 25 gives a line that reads back whole.
const std::string fits_ref = "#" + std::string(24, 'f');
const std::string too_long_ref = "#" + std::string(25, 'f');

std::string nf(const std::string& url, const std::string& page = "intro.htm") {
  return url + " not found(" + page + ")\r\n\r\n";
}

std::vector<handler_case> handler_cases() {
  // clang-format off
  return {
      {"worked example", "intro.htm", "", R"(A HREF = "pics/map.htm#north" TARGET=x)",
       "A HREF =file:/map.htm#north TARGET=x", false, "", {"map.htm"}, {"map.htm #north"}},
      // A fragment entry whose index line would be longer than the 254
      // characters a line reads back as: the link is rewritten, no entry.
      {"fragment line of 254 characters", "deep.htm", "", "a href=" + fits_ref,
       "a href=file:/deep.htm" + fits_ref, false, "", {"deep.htm"}, {"deep.htm " + fits_ref}},
      {"fragment line of 255 characters", "deep.htm", "", "a href=" + too_long_ref,
       "a href=file:/deep.htm" + too_long_ref, false, "", {"deep.htm"}, {}},
      {"worked example, second pass", "intro.htm", "", "A HREF =file:/map.htm#north TARGET=x",
       "A HREF =file:/map.htm#north TARGET=x", false, "", {"map.htm"}, {}},
      {"local anchor in other case", "intro.htm", "", R"(a href="file:/MAP.HTM")",
       R"(a href="file:/MAP.HTM")", false, "", {"map.htm"}, {}},
      {"image with blanks and quotes", "intro.htm", "", R"(img alt=x src = "pic.gif" width=10)",
       "img alt=x src =file:/pic.gif width=10", false, "", {"pic.gif"}, {}},
      {"upper-case words", "intro.htm", "", "IMG SRC=pic.gif", "IMG SRC=file:/pic.gif", false, "",
       {"pic.gif"}, {}},
      {"image fragment dropped, no entry", "intro.htm", "", "img src=pic.gif#x",
       "img src=file:/pic.gif", false, "", {"pic.gif"}, {}},
      {"single quotes are link text", "intro.htm", "", "img src='pic.gif'", "img src='pic.gif'",
       true, nf("http://h/docs/'pic.gif'"), {}, {}},
      {"link text ends at a blank", "intro.htm", "", R"(img src="my pic.gif")",
       R"(img src="my pic.gif")", true, nf("http://h/docs/my"), {}, {}},
      {"link over a line end is empty", "intro.htm", "", "img src=\r\npic.gif", "img src=\r\npic.gif",
       true, nf("http://h/docs/"), {}, {}},
      {"fragment of this page", "intro.htm", "", "a href=#notes", "a href=file:/intro.htm#notes",
       false, "", {"intro.htm"}, {"intro.htm #notes"}},
      {"FILE: is a URL, not a local link", "intro.htm", "", "img src=FILE:/pic.gif",
       "img src=FILE:/pic.gif", true, nf("FILE:/pic.gif/docs/"), {}, {}},
      {"local image link in other case", "intro.htm", "", "img src=file:/PIC.GIF",
       "img src=file:/PIC.GIF", false, "", {"pic.gif"}, {}},
      {"local image link to nothing", "intro.htm", "", "img src=file:/nothere.gif",
       "img src=file:/nothere.gif", false, "", {}, {}},
      {"local image link looks in images only", "intro.htm", "", "img src=file:/map.htm",
       "img src=file:/map.htm", false, "", {}, {}},
      {"../ climbs from the page's directory", "intro.htm", "", "img src=../pics/x.gif",
       "img src=file:/x.gif", false, "", {"x.gif"}, {}},
      {"../ reported resolved", "intro.htm", "", "img src=../other/z.gif",
       "img src=../other/z.gif", true, nf("http://h/other/z.gif"), {}, {}},
      {"./ is the page's directory", "intro.htm", "", "img src=./pic.gif",
       "img src=file:/pic.gif", false, "", {"pic.gif"}, {}},
      {"../ above the root stays at the root", "intro.htm", "", "img src=../../../img/logo.gif",
       "img src=file:/logo.gif", false, "", {"logo.gif"}, {}},
      {"dot segments of an absolute directory", "intro.htm", "", "img src=/docs/../img/./logo.gif",
       "img src=file:/logo.gif", false, "", {"logo.gif"}, {}},
      {"dot segments of a full URL, reported resolved", "intro.htm", "",
       "img src=http://h/a/b/../../c/z.gif", "img src=http://h/a/b/../../c/z.gif", true,
       nf("http://h/c/z.gif"), {}, {}},
      {"anchor with ../ and a fragment", "show.htm", "", "a href=../docs/pics/map.htm#n.s",
       "a href=file:/map.htm#n.s", false, "", {"map.htm"}, {"map.htm #n.s"}},
      {"a last .. names the directory above", "map.htm", "", "a href=..",
       "a href=file:/dindex.htm", false, "", {"dindex.htm"}, {}},
      {"a lone . names the page's directory", "intro.htm", "", "a href=\".\"",
       "a href=file:/dindex.htm", false, "", {"dindex.htm"}, {}},
      {"a dot segment's name keeps its dots", "intro.htm", "", "img src=ver1.2/../pic.gif",
       "img src=ver1.2/../pic.gif", true, nf("http://h/docs/ver1.2/../pic.gif"), {}, {}},
      {"a '.' in the fragment", "intro.htm", "", "a href=pics/map.htm#map.North",
       "a href=file:/map.htm#map.North", false, "", {"map.htm"}, {"map.htm #map.North"}},
      {"a '.' in a fragment of this page", "intro.htm", "", "a href=#intro.Notes",
       "a href=file:/intro.htm#intro.Notes", false, "", {"intro.htm"},
       {"intro.htm #intro.Notes"}},
      {"img src = inside an anchor", "intro.htm", "", "a href=show.htm?img=2&src=3",
       "a href=file:/show.htm", true, nf("http://h/docs/3"), {"show.htm"}, {}},
      {"/l: image missing unlooked", "intro.htm", "L", "img src=pic.gif", "img src=pic.gif", true,
       "", {}, {}},
      {"/l: local image link missing too", "intro.htm", "L", "img src=file:/pic.gif",
       "img src=file:/pic.gif", true, "", {}, {}},
      {"/l leaves anchors alone", "intro.htm", "L", "a href=pics/map.htm",
       "a href=file:/map.htm", false, "", {"map.htm"}, {}},
      {"absolute directory", "intro.htm", "", "img src=/img/logo.gif", "img src=file:/logo.gif",
       false, "", {"logo.gif"}, {}},
      {"full URL, other case, port", "intro.htm", "", R"(img src="HTTP://H:80/IMG/LOGO.GIF")",
       "img src=file:/logo.gif", false, "", {"logo.gif"}, {}},
      {"scheme and host take this directory", "intro.htm", "", "a href=http://h",
       "a href=file:/dindex.htm", false, "", {"dindex.htm"}, {}},
      {"anchor to an image", "intro.htm", "", "a href=pic.gif", "a href=file:/pic.gif", false, "",
       {"pic.gif"}, {}},
      {"anchor to an image with fragment", "intro.htm", "", "a href=pic.gif#top",
       "a href=file:/pic.gif#top", false, "", {"pic.gif"}, {"pic.gif #top"}},
      {"blank before the name: no anchor", "intro.htm", "", " a href=pics/map.htm",
       " a href=pics/map.htm", false, "", {}, {}},
      {"any tag beginning with a", "intro.htm", "", "AREA shape=rect HREF=pics/map.htm",
       "AREA shape=rect HREF=file:/map.htm", false, "", {"map.htm"}, {}},
      {"anchor to nothing kept as written", "intro.htm", "", R"(a href = "other.htm" x)",
       R"(a href = "other.htm" x)", false, "", {}, {}},
      {"no attribute", "intro.htm", "", "a name=top", "a name=top", false, "", {}, {}},
      {"directory without '/': anchor doubles it", "p.htm", "", "a href=q.htm",
       "a href=file:/q.htm", false, "", {"q.htm"}, {}},
      {"directory without '/': image does not", "p.htm", "", "img src=q.gif",
       "img src=file:/qi.gif", false, "", {"qi.gif"}, {}},
      {"resolved directory too long", "deep.htm", "", "img src=" + deep_link_dir + "x.gif",
       "img src=" + deep_link_dir + "x.gif", false, "", {}, {}},
      {"anchor's resolved directory too long", "deep.htm", "", "a href=" + deep_link_dir + "x.htm",
       "a href=" + deep_link_dir + "x.htm", false, "", {}, {}},
      {"resolved directory too long, /l", "deep.htm", "L", "img src=" + deep_link_dir + "x.gif",
       "img src=" + deep_link_dir + "x.gif", true, "", {}, {}},
      {"local reference fits", "intro.htm", "", "a href=pics/big.htm#f",
       "a href=file:/" + long_file + "#f", false, "", {long_file}, {long_file + " #f"}},
      {"local reference too long", "intro.htm", "",
       "a href=pics/big.htm#" + std::string(220, 'f'),
       "a href=pics/big.htm#" + std::string(220, 'f'), false, "", {}, {}},
      {"link of 250 characters", "intro.htm", "", "a href=" + long_name + ".htm",
       "a href=file:/n.htm", false, "", {"n.htm"}, {}},
      {"link over 254 characters", "intro.htm", "", "a href=http://h/docs/" + long_name + ".htm",
       "a href=http://h/docs/" + long_name + ".htm", false, "", {}, {}},
  };
  // clang-format on
}

TEST(LinkHandlers, RewriteMarkAndReportByTable) {
  for (const auto& c : handler_cases()) {
    SCOPED_TRACE(c.label);
    bare_run w;
    collect(w.r.coll.entries);
    const std::size_t collected = w.r.coll.entries.storage.size();
    w.set_options(c.opts);
    const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, c.cur);
    ASSERT_NE(page, nullptr);

    std::string res = c.tag;
    w.r.pass.missing = 0;
    bool changed = rewrite_image(w.r.pass, page, res);
    changed |= rewrite_anchor(w.r.pass, page, res);

    EXPECT_EQ(res, c.want_tag);
    EXPECT_EQ(changed, c.want_tag != c.tag);
    EXPECT_EQ(w.r.pass.missing != 0, c.want_missing);
    EXPECT_EQ(w.report(), c.want_report);
    std::vector<std::string> refd, fragments;
    for (std::size_t i = 0; i < w.r.coll.entries.storage.size(); ++i) {
      const entry& e = w.r.coll.entries.storage[i];
      if (i < collected) {
        if (e.refd) refd.emplace_back(e.filename);
      } else {
        fragments.push_back(std::string(e.filename) + " " + std::string(e.ref));
        EXPECT_EQ(e.refd, 0) << "a fragment entry starts unreferenced";
      }
    }
    EXPECT_EQ(refd, c.want_refd);
    EXPECT_EQ(fragments, c.want_fragments);
  }
}

TEST(LinkHandlers, FragmentEntryCopiesTargetAndJoinsPageList) {
  bare_run w;
  collect(w.r.coll.entries);
  const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "intro.htm");
  std::string res = "a href=pic.gif#top";
  rewrite_anchor(w.r.pass, page, res);
  rewrite_anchor(w.r.pass, page, res = "a href=pic.gif#top");  // a second link adds a second entry
  const entry* tail = w.r.coll.entries.page_tail;
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->filename, "pic.gif");
  EXPECT_EQ(tail->site, "http://h");
  EXPECT_EQ(tail->page, "/docs/");
  EXPECT_EQ(tail->name, "pic");
  EXPECT_EQ(tail->extn, ".gif");
  EXPECT_EQ(tail->ref, "#top");
  int count = 0;
  for (const entry* e = w.r.coll.entries.first_page; e; e = e->next)
    if (e->ref == "#top") ++count;
  EXPECT_EQ(count, 2);
}

TEST(LinkHandlers, EveryNotFoundImageIsOneRecord) {
  bare_run w;
  collect(w.r.coll.entries);
  const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "p.htm");
  for (const char* tag : {"img src=a.gif", "IMG SRC=\"/x/b.jpg\" alt=b"}) {
    std::string res = tag;
    rewrite_image(w.r.pass, page, res);
  }
  EXPECT_EQ(w.report(),
            "http://hdir/a.gif not found(p.htm)\r\n\r\n"
            "http://h/x/b.jpg not found(p.htm)\r\n\r\n");
}

// One page's scope remembers its links: a link repeated on the page gets
// the answer a search would give at that moment. A fragment link to an
// image adds a page entry of the image's key, which the page search of the
// same link found again must find first, and mark reached.
TEST(LinkHandlers, ARepeatedLinkFindsWhatTheStoreHoldsNow) {
  bare_run w;
  collect(w.r.coll.entries);
  const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "intro.htm");
  handler_scope s = own_scope(w.r.pass, page);
  std::string res = "a href=pic.gif#top";
  EXPECT_TRUE(rewrite_anchor(s, res));
  const entry* first = w.r.coll.entries.page_tail;
  ASSERT_EQ(first->ref, "#top");
  EXPECT_EQ(first->refd, 0);
  EXPECT_TRUE(rewrite_anchor(s, res = "a href=pic.gif#top"));
  EXPECT_EQ(res, "a href=file:/pic.gif#top");
  EXPECT_EQ(first->refd, 1) << "the second search finds the fragment entry";
  EXPECT_NE(w.r.coll.entries.page_tail, first);
  EXPECT_EQ(w.r.coll.entries.page_tail->ref, "#top");
}

// A missing image linked twice on a page is reported twice, in full, and
// a found one is rewritten each time.
TEST(LinkHandlers, ARepeatedImageLinkIsAnsweredAlike) {
  bare_run w;
  collect(w.r.coll.entries);
  const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "p.htm");
  handler_scope s = own_scope(w.r.pass, page);
  for (int i = 0; i < 2; ++i) {
    std::string res = "img src=a.gif";
    w.r.pass.missing = 0;
    EXPECT_FALSE(rewrite_image(s, res));
    EXPECT_EQ(w.r.pass.missing, 1);
    res = "IMG SRC=q.gif";
    EXPECT_TRUE(rewrite_image(s, res));
    EXPECT_EQ(res, "IMG SRC=file:/qi.gif");
  }
  EXPECT_EQ(w.report(),
            "http://hdir/a.gif not found(p.htm)\r\n\r\n"
            "http://hdir/a.gif not found(p.htm)\r\n\r\n");
}

// A pass's memo serves the pages after the one that filled it, but a link
// resolves against its page: a relative link, a fragment of the page
// itself and a relative image each get the answer of the page they stand
// on; a link that needs nothing of its page is answered from the memo.
TEST(LinkHandlers, APassMemoAnswersEachPageForItself) {
  if (!make_pass_memo()) GTEST_SKIP() << "no pass memo in this build";
  bare_run w;
  entry_store& st = w.r.coll.entries;
  collect(st);
  link_memo memo(link_memo::pass_slots, link_memo::pass_text);
  struct visit {
    std::string page, tag, want_tag, want_report;
  };
  const std::vector<visit> visits = {
      {"intro.htm", "a href=show.htm", "a href=file:/show.htm", ""},
      {"map.htm", "a href=show.htm", "a href=show.htm", ""},
      {"intro.htm", "a href=#top", "a href=file:/intro.htm#top", ""},
      {"show.htm", "a href=#top", "a href=file:/show.htm#top", ""},
      {"intro.htm", "img src=pic.gif", "img src=file:/pic.gif", ""},
      {"map.htm", "img src=pic.gif", "img src=pic.gif",
       nf("http://h/docs/pics/pic.gif", "map.htm")},
      {"p.htm", "a href=http://h/docs/show.htm", "a href=file:/show.htm", ""},
      {"q.htm", "a href=http://h/docs/show.htm", "a href=file:/show.htm", ""},
  };
  for (const visit& v : visits) {
    SCOPED_TRACE(v.page + ": " + v.tag);
    const entry* page = find_by_filename(st, st.first_page, v.page);
    ASSERT_NE(page, nullptr);
    std::int8_t missing = 0;
    scan_effects kept;
    handler_scope s = kept_scope({w.r.opt, st}, page, missing, kept, &memo);
    std::string tag = v.tag;
    if (tag.starts_with("img"))
      (void)rewrite_image(s, tag);
    else
      (void)rewrite_anchor(s, tag);
    EXPECT_EQ(tag, v.want_tag);
    EXPECT_EQ(kept.report, v.want_report);
  }
}

TEST(LinkHandlers, ReportNotOpenStillMarksMissing) {
  bare_run w;
  (void)w.r.report.close();
  collect(w.r.coll.entries);
  const entry* page = find_by_filename(w.r.coll.entries, w.r.coll.entries.first_page, "intro.htm");
  std::string res = "img src=none.gif";
  w.r.pass.missing = 0;
  rewrite_image(w.r.pass, page, res);
  EXPECT_EQ(w.r.pass.missing, 1);
  EXPECT_EQ(res, "img src=none.gif");
}

TEST(RefImage, ReplacesFromEqualsToLinkEnd) {
  struct ref_case {
    const char* label;
    std::string res;
    std::size_t start, end;
    std::string name;
    std::string want;
  };
  const ref_case cases[] = {
      {"middle", "img src = \"a.gif\" w=1", 9, 17, "a.gif", "img src =file:/a.gif w=1"},
      {"at the end", "a href=x", 7, 8, "x.htm#t", "a href=file:/x.htm#t"},
      {"empty link", "img src=", 8, 8, "p.gif", "img src=file:/p.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string res = c.res;
    ref_image(res, c.start, c.end, c.name);
    EXPECT_EQ(res, c.want);
  }
}

// The handlers' word search must find what the plain search finds, for
// every word they use and others alike: the first match in either case,
// eight-byte steps and the bytes left over, letters next to their capitals
// and to the bytes that differ from them only in bit 0x20 ('@', '`', 0xC9).
TEST(FindWord, FindsWhatThePlainSearchFinds) {
  const std::string alphabet = "iImMgGsSrRcChHeEfF=aA \"'<>/\x40\x60\x49\x69\xc9\xe9\x00\x89";
  const std::vector<std::string> words = {"img", "src", "=",  "href", "a", "i",
                                          "im",  "gs",  "ff", "\x89", "@"};
  std::uint64_t x = 12345;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int n = 0; n < 20000; ++n) {
    std::string text(next() % 40, ' ');
    for (char& c : text) c = alphabet[next() % alphabet.size()];
    for (const std::string& w : words) {
      std::size_t want = 999, got = 999;
      const bool found = tarnwick::search_word(std::string_view(text), w, want);
      ASSERT_EQ(find_word(text, w, got), found) << "[" << text << "] " << w;
      EXPECT_EQ(got, want) << "[" << text << "] " << w;
    }
  }
}

}  // namespace
}  // namespace tarnwick
