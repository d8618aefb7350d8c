#include "view/collection.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host.h"
#include "platform/host_dir.h"
#include "support/test_support.h"
#include "view/content_types.h"
#include "view/page_facts.h"
#include "view/server.h"

namespace tarnwick::view {
namespace {

// The demo's collection in miniature: two pages, a fragment entry of each
// kind, an image and a fragment link to the image.
entry_store demo_store() {
  entry_store st;
  define_page(st, "index.htm", "http://h", "/", "index", ".html", "");
  define_page(st, "intro.htm", "http://h", "/guide/", "intro", ".html", "");
  define_page(st, "index.htm", "http://h", "/", "index", ".html", "#top");
  define_page(st, "index.htm", "http://h", "/", "index", ".html", "#top");
  define_page(st, "intro.htm", "http://h", "/guide/", "intro", "#north", "");  // read back shifted
  define_page(st, "logo.gif", "http://h", "/", "logo", ".gif", "#x");
  define_image(st, "logo.gif", "http://h", "/", "logo", ".gif");
  return st;
}

// The demo's collection, indexed as a load indexes it.
std::unique_ptr<collection> demo_collection() {
  auto c = std::make_unique<collection>();
  c->store = demo_store();
  index_collection(*c);
  return c;
}

struct name_case {
  const char* what;
  std::string name;
  const char* listed;  // the entry's filename, or null
};

TEST(ListedFile, NameRule) {
  std::unique_ptr<collection> st = demo_collection();
  const name_case cases[] = {
      {"page", "index.htm", "index.htm"},
      {"page in capitals", "INDEX.HTM", "index.htm"},
      {"image", "Logo.Gif", "logo.gif"},
      {"unlisted plain name", "other.htm", nullptr},
      {"the index itself", "page.idx", nullptr},
      {"empty", "", nullptr},
      {"dot dot", "..", nullptr},
      {"path", "a/index.htm", nullptr},
      {"backslash", "..\\index.htm", nullptr},
      {"NUL inside", std::string("index.htm\0.gif", 14), nullptr},
      {"device", "CON", nullptr},
      {"base too long", "indexxxxx.htm", nullptr},
      {"blank", "index .htm", nullptr},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    const entry* e = listed_file(*st, c.name);
    if (c.listed == nullptr) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->filename, c.listed);
    }
  }
}

struct request_case {
  const char* what;
  std::string decoded;
  std::string raw;
  bool served;
};

TEST(RequestedFile, BothEncodingsAreChecked) {
  std::unique_ptr<collection> st = demo_collection();
  const request_case cases[] = {
      {"plain", "/index.htm", "/index.htm", true},
      {"with a query", "/intro.htm", "/intro.htm?x=1", true},
      {"root", "/", "/", false},
      {"parent", "/../x", "/../x", false},
      {"parent escaped", "/../x", "/%2e%2e/x", false},
      {"parent escaped, not decoded", "/%2e%2e/x", "/%2e%2e/x", false},
      {"double slash", "//etc/passwd", "//etc/passwd", false},
      {"NUL escaped", std::string("/index.htm\0.gif", 15), "/index.htm%00.gif", false},
      {"listed name escaped", "/index.htm", "/%69ndex.htm", false},
      {"escape left undecoded", "/%69ndex.htm", "/%69ndex.htm", false},
      {"unlisted", "/page.idx", "/page.idx", false},
      {"absolute form", "/index.htm", "http://127.0.0.1/index.htm", false},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(requested_file(*st, c.decoded, c.raw) != nullptr, c.served);
  }
}

// Two listed names that differ in letter case only are two files: each
// is found under its exact name, and any other spelling finds the first.
TEST(ListedFile, NamesDifferingInCaseOnly) {
  collection c;
  define_page(c.store, "a.htm", "http://h", "/", "a", ".htm", "");
  define_page(c.store, "A.HTM", "http://h", "/", "A", ".HTM", "");
  define_page(c.store, "A.HTM", "http://h", "/", "A", ".HTM", "#x");
  define_image(c.store, "p.gif", "http://h", "/", "p", ".gif");
  define_image(c.store, "P.GIF", "http://h", "/", "P", ".GIF");
  index_collection(c);
  ASSERT_EQ(c.pages.size(), 2u);
  EXPECT_EQ(c.pages[1].fragments, std::vector<std::string>{"#x"});
  ASSERT_EQ(c.images.size(), 2u);
  const std::pair<const char*, const char*> cases[] = {
      {"/a.htm", "a.htm"}, {"/A.HTM", "A.HTM"}, {"/A.htm", "a.htm"},
      {"/p.gif", "p.gif"}, {"/P.GIF", "P.GIF"}, {"/p.GIF", "p.gif"},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    const entry* e = requested_file(c, path, path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->filename, name);
  }
  EXPECT_TRUE(is_page(c, *listed_file(c, "A.HTM")));
  EXPECT_FALSE(is_page(c, *listed_file(c, "P.GIF")));
}

TEST(FoldPages, FragmentsJoinTheirPageOnce) {
  entry_store st = demo_store();
  std::vector<page_row> rows = fold_pages(st);
  ASSERT_EQ(rows.size(), 2u);  // the fragment link to the image is the image's
  EXPECT_EQ(rows[0].page->filename, "index.htm");
  EXPECT_EQ(rows[0].fragments, std::vector<std::string>{"#top"});
  EXPECT_EQ(rows[1].page->filename, "intro.htm");
  EXPECT_EQ(rows[1].fragments, std::vector<std::string>{"#north"});
  EXPECT_EQ(original_url(*rows[1].page), "http://h/guide/intro.html");
}

TEST(ReadReport, RecordsAndOrphans) {
  in_file in(
      memory_source("http://h/images/banner.gif not found(index.htm)\r\n\r\n"
                    "http://h/a (b).gif not found(x.htm) not found(intro.htm)\r\n\r\n"
                    "orphaned images\r\n\r\nspare.gif\r\n"
                    "orphaned pages\r\n\r\nindex.htm\r\nintro.htm\r\nINDEX.HTM\r\nindex.htm\r\n"));
  report_lists rep = read_report(in);
  EXPECT_TRUE(rep.present);
  ASSERT_EQ(rep.not_found.size(), 2u);
  EXPECT_EQ(rep.not_found[0].url, "http://h/images/banner.gif");
  EXPECT_EQ(rep.not_found[0].page, "index.htm");
  EXPECT_EQ(rep.not_found[1].url, "http://h/a (b).gif not found(x.htm)");
  EXPECT_EQ(rep.not_found[1].page, "intro.htm");
  EXPECT_EQ(rep.orphan_images, std::vector<std::string>{"spare.gif"});
  EXPECT_EQ(rep.orphan_pages, (std::vector<std::string>{"index.htm", "intro.htm"}));
}

// The report names every unreached entry, fragment entries under their
// page's name too; a page shows as orphaned only when none of its entries
// was reached.
TEST(OrphanedPageRows, FragmentEntriesFoldIntoTheirPage) {
  collection c;
  define_page(c.store, "index.htm", "http://h", "/", "index", ".html", "");
  define_page(c.store, "index.htm", "http://h", "/", "index", ".html", "#top");
  define_page(c.store, "index.htm", "http://h", "/", "index", ".html", "#end");
  define_page(c.store, "lone.htm", "http://h", "/", "lone", ".html", "");
  define_page(c.store, "lone.htm", "http://h", "/", "lone", ".html", "#a");
  define_page(c.store, "logo.gif", "http://h", "/", "logo", ".gif", "#x");
  define_image(c.store, "logo.gif", "http://h", "/", "logo", ".gif");
  in_file in(
      memory_source("orphaned images\r\n\r\norphaned pages\r\n\r\n"
                    "index.htm\r\nindex.htm\r\n"  // the page reached, its two fragments not
                    "LONE.HTM\r\nlone.htm\r\n"    // neither entry reached
                    "logo.gif\r\n"                // a fragment link to an image
                    "gone.htm\r\n"));             // no longer listed
  c.report = read_report(in);
  index_collection(c);
  EXPECT_EQ(c.report.orphan_pages, (std::vector<std::string>{"LONE.HTM", "gone.htm"}));
}

TEST(ReadReport, AnEmptyReportHasEmptyLists) {
  in_file in(memory_source(""));
  report_lists rep = read_report(in);
  EXPECT_TRUE(rep.not_found.empty());
  EXPECT_TRUE(rep.orphan_images.empty());
  EXPECT_TRUE(rep.orphan_pages.empty());
}

// An index line may name anything; only a plain name in the collection's
// own directory is ever opened.
TEST(OpenListed, OpensOnlyPlainNamesInTheDirectory) {
  testing::scoped_temp_dir dir;
  testing::make_host_dir(dir.path() + "/out");
  testing::write_host_file(dir.path() + "/out/page.htm", "in");
  testing::write_host_file(dir.path() + "/outside.htm", "out");
  collection c;
  c.files->fs = make_host_fs_at(dir.path() + "/out");
  define_page(c.store, "page.htm", "http://h", "/", "page", ".htm", "");
  define_page(c.store, "../outside.htm", "http://h", "/", "outside", ".htm", "");
  define_page(c.store, "..\\outside.htm", "http://h", "/", "outside", ".htm", "");
  define_page(c.store, "/etc/passwd", "http://h", "/", "passwd", "", "");
  const entry* e = c.store.first_page;
  EXPECT_EQ(open_listed(c, *e).size, 2u);
  for (e = e->next; e != nullptr; e = e->next) {
    SCOPED_TRACE(std::string(e->filename));
    EXPECT_EQ(open_listed(c, *e).source, nullptr);
  }
}

// An index cut mid-line or holding garbage is loaded with one warning that
// counts the lines passed over.
TEST(LoadCollection, WarnsOfIndexLinesPassedOver) {
  struct index_case {
    const char* what;
    std::string pages;
    std::size_t passed_over;
  };
  const index_case cases[] = {
      {"whole", "index.htm http://h / index .html \r\n", 0},
      {"cut mid-line", "index.htm http://h / index .html \r\nnews.htm http://h / ne", 1},
      {"binary garbage",
       "index.htm http://h / index .html \r\n\x01\xfe" + std::string(1, '\0') +
           "\x7f junk\r\n\x89PNG\r\n",
       2},
  };
  for (const index_case& k : cases) {
    SCOPED_TRACE(k.what);
    testing::scoped_temp_dir dir;
    testing::write_host_file(dir.path() + "/page.idx", k.pages);
    testing::write_host_file(dir.path() + "/index.htm", "<title>x</title>");
    auto loaded = load_collection(dir.path());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    const std::unique_ptr<collection>& c = *loaded;
    const std::string& error = c->load_warning;
    EXPECT_EQ(c->lines_passed_over, k.passed_over);
    if (k.passed_over == 0) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(std::to_string(k.passed_over) + " line"), std::string::npos) << error;
      EXPECT_NE(error.find("passed over"), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos);  // one line
    }
    EXPECT_NE(listed_file(*c, "index.htm"), nullptr);
  }
}

// A directory that holds no collection gives one line saying why, and no
// collection.
TEST(LoadCollection, ADirectoryWithoutACollectionSaysWhy) {
  testing::scoped_temp_dir dir;
  testing::make_host_dir(dir.path() + "/empty");
  testing::make_host_dir(dir.path() + "/dir.idx");
  testing::make_host_dir(dir.path() + "/dir.idx/page.idx");
  struct failure_case {
    std::string dir;
    std::string message;
  };
  const failure_case cases[] = {
      {dir.path() + "/gone", dir.path() + "/gone: no such directory"},
      // Past the first check the directory is named as the host names it.
      {dir.path() + "/empty",
       absolute_host_path(dir.path() + "/empty") +
           ": no page.idx here; this is not a collection that tarnwick made"},
      // A page index that cannot be opened as a file counts as none.
      {dir.path() + "/dir.idx",
       absolute_host_path(dir.path() + "/dir.idx") +
           ": no page.idx here; this is not a collection that tarnwick made"},
  };
  for (const failure_case& k : cases) {
    SCOPED_TRACE(k.dir);
    auto loaded = load_collection(k.dir);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), k.message);
  }
}

// An image index that cannot be read is the failure named, not the
// progress line of the page index read before it.
TEST(LoadCollection, AnUnreadableImageIndexIsTheFailureNamed) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Windows opens no folder as a file: one under the image index's name counts as none";
#endif
  testing::scoped_temp_dir dir;
  testing::write_host_file(dir.path() + "/page.idx", "index.htm http://h / index .html \r\n");
  testing::write_host_file(dir.path() + "/index.htm", "<title>x</title>");
  testing::make_host_dir(dir.path() + "/image.idx");
  auto loaded = load_collection(dir.path());
  ASSERT_FALSE(loaded.ok());
  const std::string& message = loaded.error().message();
  EXPECT_EQ(message.rfind("cannot read ", 0), 0u) << message;
  EXPECT_NE(message.find("image.idx"), std::string::npos) << message;
  EXPECT_FALSE(loaded.error().host_reason().empty());
}

struct host_case {
  const char* host;
  bool own;
};

TEST(IsOwnHost, OnlyLoopbackNamesWithThePort) {
  const host_case cases[] = {
      {"127.0.0.1:8095", true},     {"localhost:8095", true},       {"LocalHost:8095", true},
      {"127.0.0.1", false},         {"localhost", false},           {"127.0.0.1:8096", false},
      {"evil.example:8095", false}, {"localhost.evil:8095", false}, {"", false},
      {"[::1]:8095", false},        {"127.0.0.1:8095 ", false},
  };
  for (const host_case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_own_host(c.host, 8095), c.own);
  }
}

struct type_case {
  const char* name;
  bool page;
  const char* type;
};

TEST(ContentTypeOf, ByExtension) {
  const type_case cases[] = {
      {"index.htm", true, "text/html"},
      {"a.SHT", true, "text/html"},
      {"notes.txt", true, "text/plain"},
      {"logo.GIF", false, "image/gif"},
      {"p.jpe", false, "image/jpeg"},
      {"p.jpg", false, "image/jpeg"},
      {"d.png", false, "image/png"},
      {"b.bmp", false, "image/bmp"},
      {"x.xbm", false, "image/x-xbitmap"},
      {"cgi.pl", true, "text/html"},
      {"odd.dat", false, "application/octet-stream"},
      {"noext", true, "text/html"},
      {"noext", false, "application/octet-stream"},
      {"pic.svg", false, "image/svg+xml"},
      {"PIC.SVG", false, "image/svg+xml"},
      {"pic.webp", false, "image/webp"},
      {"pic.web", false, "image/webp"},  // .webp cut to an 8.3 name
      {"style.css", true, "text/css"},
      {"script.php", true, "text/html"},  // a page whatever its extension
      {"icon.ico", false, "image/vnd.microsoft.icon"},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_of(c.name, c.page), c.type);
  }
}

TEST(NeedsSandbox, SvgOnly) {
  EXPECT_TRUE(needs_sandbox(content_type_of("a.svg", false)));
  EXPECT_FALSE(needs_sandbox(content_type_of("a.gif", false)));
  EXPECT_FALSE(needs_sandbox(content_type_of("a.htm", true)));
}

struct title_case {
  const char* what;
  const char* page;
  const char* title;
};

TEST(PageTitle, Table) {
  const title_case cases[] = {
      {"plain", "<HTML><HEAD><TITLE>Tarnwick Walking Club</TITLE>", "Tarnwick Walking Club"},
      {"blanks run together", "<title>\r\n  A \t guide\n</title>", "A guide"},
      {"references", "<title>Fish &amp; chips &lt;3</title>", "Fish & chips <3"},
      {"attributes", "<title lang=en>Hello</title>", "Hello"},
      {"none", "<html><body>no title</body>", ""},
      {"not closed", "<title>Cut off", "Cut off"},
  };
  for (const title_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(page_title(c.page), c.title);
  }
}

}  // namespace
}  // namespace tarnwick::view
