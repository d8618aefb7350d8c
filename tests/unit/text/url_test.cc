#include "text/url.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

struct url_case {
  const char* url;
  const char* site;
  const char* page;
  const char* name;
  const char* extn;
  const char* ref;
};

// Every row must split exactly so: entries, links and patterns are matched
// by these parts, so one character off and a page is never found again.
const url_case url_cases[] = {
    {"http://host/dir/page.htm", "http://host", "/dir/", "page", ".htm", ""},
    {"http://host", "http://host", "", "", "", ""},
    {"http://host/", "http://host", "/", "", "", ""},
    {"http://host/dir/", "http://host", "/dir/", "", "", ""},
    {"http://host/dir/index.html", "http://host", "/dir/", "index", ".html", ""},
    {"http://host:8080/dir/a.gif", "http://host", "/dir/", "a", ".gif", ""},
    {"HTTP://Host/Dir/X.GIF", "HTTP://Host", "/Dir/", "X", ".GIF", ""},
    {"ftp://host/pub/file.zip", "ftp://host", "/pub/", "file", ".zip", ""},
    {"http://host/dir/page.htm#sec", "http://host", "/dir/", "page", ".htm", "#sec"},
    {"http://host/dir/#sec", "http://host", "/dir/", "", "", "#sec"},
    {"http://host/dir/page.htm#a.b", "http://host", "/dir/", "page.htm", ".b", "#a.b"},
    {"http://host/cgi-bin/search?q=x", "http://host", "/cgi-bin/", "search?q=x", "", ""},
    {"http://host/cgi-bin/search?q=a.b", "http://host", "/cgi-bin/", "search?q=a", ".b", ""},
    {"http://host/a/b.tar.gz", "http://host", "/a/", "b.tar", ".gz", ""},
    {"http://host/ver1.2/doc.htm", "http://host", "/", "ver1.2/doc", ".htm", ""},
    {"http://host/dir/.profile", "http://host", "/dir/", "", ".profile", ""},
    {"http:\\\\host\\dir\\x.gif", "http:", "//host/dir/", "x", ".gif", ""},
    {"file:/LOGO.GIF", "file:/LOGO.GIF", "", "", "", ""},
    {"file:///C:/dir/x.htm", "file://", "/C:/dir/", "x", ".htm", ""},
    {"file:/C:/dir/x.htm", "file:/C", "/dir/", "x", ".htm", ""},
    {"images/x.gif", "", "images/", "x", ".gif", ""},
    {"/images/x.gif", "", "/images/", "x", ".gif", ""},
    {"dir\\sub\\x.gif", "", "dir/sub/", "x", ".gif", ""},
    {"x.gif", "", "", "x", ".gif", ""},
    {"../x.gif", "", "", "../x", ".gif", ""},
    {"./x.gif", "", "", "./x", ".gif", ""},
    {"page.htm#sec", "", "", "page", ".htm", "#sec"},
    {"#top", "", "", "", "", "#top"},
    {"a.b#c#d", "", "", "a", ".b#c", "#d"},
    {"view.cgi?t=10:30", "view.cgi?t=10:30", "", "", "", ""},
    {"", "", "", "", "", ""},
    // The '|' drive form of local URLs.
    {"file:///C|/dir/x.htm", "file://", "/C|/dir/", "x", ".htm", ""},
    {"file:/C|/dir/x.htm", "file:/C|", "/dir/", "x", ".htm", ""},
    // A local link as the rewriter writes it is all site.
    {"file:/home0001.htm", "file:/home0001.htm", "", "", "", ""},
    // A third '/' after the scheme is not part of the site.
    {"http:///dir/x.htm", "http://", "/dir/", "x", ".htm", ""},
    // Whatever stands between the host and the next separator is dropped,
    // user names and all; a port without a path leaves no path.
    {"http://host:80", "http://host", "", "", "", ""},
    {"http://host:80?x=1/y.gif", "http://host", "/", "y", ".gif", ""},
    // A backslash ends the host and the port.
    {"http://host:81\\dir\\x.gif", "http://host", "/dir/", "x", ".gif", ""},
    // Separators behind the first '.' are neither rewritten nor move the name.
    {"a.b\\c/d.e", "", "", "a.b\\c/d", ".e", ""},
    // Behind a '#' too: the fragment keeps its backslash.
    {"d\\#x\\y", "", "d/", "", "", "#x\\y"},
    // A trailing dot gives an extension of the dot alone.
    {"http://h/name.", "http://h", "/", "name", ".", ""},
    {"http://h/dir/#", "http://h", "/dir/", "", "", "#"},
    // A '.' in the fragment with no '.' before it: the name runs to the '#'.
    {"p#a.b", "", "", "p", ".b", "#a.b"},
    // A lone separator.
    {"\\", "", "/", "", "", ""},
    // A ':' as the very first character: an empty scheme.
    {":x/y.z", ":x", "/", "y", ".z", ""},
};

TEST(ParseUrl, SplitsEveryKnownForm) {
  for (const url_case& c : url_cases) {
    SCOPED_TRACE(std::string("url: ") + c.url);
    std::string site, page, name, extn, ref;
    parse_url(c.url, site, page, name, extn, ref);
    EXPECT_EQ(site, c.site);
    EXPECT_EQ(page, c.page);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(extn, c.extn);
    EXPECT_EQ(ref, c.ref);
  }
}

TEST(ParseUrl, OverwritesEveryPartOnEachCall) {
  // The part buffers are shared and reused: what one URL left in them must
  // never show through in the parts of the next.
  std::string site = "old", page = "old", name = "old", extn = "old", ref = "old";
  parse_url("x", site, page, name, extn, ref);
  EXPECT_EQ(site, "");
  EXPECT_EQ(page, "");
  EXPECT_EQ(name, "x");
  EXPECT_EQ(extn, "");
  EXPECT_EQ(ref, "");
}

TEST(ParseUrl, JoinedPartsGiveTheUrlBack) {
  // Apart from a port, backslashes and a '.' behind the last '#', nothing
  // is lost or doubled.
  const char* urls[] = {"http://host/a/b/c.d#e", "ftp://h/x", "rel/dir/n.ext", "#f", "a/b/"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    std::string site, page, name, extn, ref;
    parse_url(url, site, page, name, extn, ref);
    EXPECT_EQ(site + page + name + extn + ref, url);
  }
}

TEST(ParseUrl, KeepsBytesOutsideAscii) {
  std::string url = "http://h/d\xE9/n\xFF.g\x01";
  std::string site, page, name, extn, ref;
  parse_url(url, site, page, name, extn, ref);
  EXPECT_EQ(page, "/d\xE9/");
  EXPECT_EQ(name, "n\xFF");
  EXPECT_EQ(extn, ".g\x01");
}

}  // namespace
}  // namespace tarnwick
