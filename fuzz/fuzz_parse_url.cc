// parse_url over arbitrary bytes, against a second, plain reading of the
// splitting rules. The rules bind to the character (entries are found again
// only when a URL splits into exactly the stored parts), so every difference
// is a finding, as is any part longer than the URL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support.h"
#include "text/url.h"

namespace {

struct parts {
  std::string site, page, name, extn, ref;
  bool operator==(const parts&) const = default;
};

// The rules, walked once more the slow way: site, then the path walk that
// marks the name, extension and fragment starts, then the three cuts.
parts reference_split(std::string_view url) {
  parts p;
  std::size_t i = 0;
  const std::size_t n = url.size();
  std::size_t colon = url.find(':');
  if (colon != std::string_view::npos) {
    p.site.assign(url.substr(0, colon + 1));
    i = colon + 1;
    if (i < n && url[i] == '/') {
      p.site += '/';
      ++i;
      if (i < n && url[i] == '/') {
        p.site += '/';
        ++i;
      }
    }
    while (i < n && url[i] != '/' && url[i] != '\\' && url[i] != ':') p.site += url[i++];
    while (i < n && url[i] != '/' && url[i] != '\\') ++i;
  }
  std::string path(url.substr(i));
  std::optional<std::size_t> pname, pextn, pref;
  if (!path.empty()) pname = 0;
  bool frozen = false;
  for (std::size_t k = 0; k < path.size(); ++k) {
    char c = path[k];
    if (!frozen && (c == '/' || c == '\\')) {
      path[k] = '/';
      pname = k + 1;
    }
    if (c == '.') {
      pextn = k;
      frozen = true;
    }
    if (c == '#') {
      pref = k;
      frozen = true;
    }
  }
  std::size_t name_end = path.size();
  if (pref) {
    p.ref = path.substr(*pref);
    name_end = std::min(name_end, *pref);
  }
  if (pextn) {
    std::size_t extn_end = (pref && *pref > *pextn) ? *pref : path.size();
    p.extn = path.substr(*pextn, extn_end - *pextn);
    name_end = std::min(name_end, *pextn);
  }
  if (pname) {
    p.name = path.substr(*pname, name_end - *pname);
    p.page = path.substr(0, *pname);
  }
  return p;
}

parts real_split(std::string_view url, const char* garbage) {
  parts p{garbage, garbage, garbage, garbage, garbage};
  tarnwick::parse_url(url, p.site, p.page, p.name, p.extn, p.ref);
  return p;
}

std::string show(const parts& p) {
  return "site[" + p.site + "] page[" + p.page + "] name[" + p.name + "] extn[" + p.extn +
         "] ref[" + p.ref + "]";
}

// A few of the forms the rules were written around, so a slip in the
// reference above cannot go unnoticed and turn the target into noise.
void check_reference() {
  struct row {
    const char* url;
    parts want;
  };
  const row rows[] = {
      {"http://host/dir/page.htm", {"http://host", "/dir/", "page", ".htm", ""}},
      {"http://host:8080/dir/a.gif", {"http://host", "/dir/", "a", ".gif", ""}},
      {"http://host/dir/page.htm#a.b", {"http://host", "/dir/", "page.htm", ".b", "#a.b"}},
      {"http://host/ver1.2/doc.htm", {"http://host", "/", "ver1.2/doc", ".htm", ""}},
      {"http:\\\\host\\dir\\x.gif", {"http:", "//host/dir/", "x", ".gif", ""}},
      {"file:/LOGO.GIF", {"file:/LOGO.GIF", "", "", "", ""}},
      {"file:///C:/dir/x.htm", {"file://", "/C:/dir/", "x", ".htm", ""}},
      {"file:/C|/dir/x.htm", {"file:/C|", "/dir/", "x", ".htm", ""}},
      {"dir\\sub\\x.gif", {"", "dir/sub/", "x", ".gif", ""}},
      {"../x.gif", {"", "", "../x", ".gif", ""}},
      {"a.b#c#d", {"", "", "a", ".b#c", "#d"}},
      {"view.cgi?t=10:30", {"view.cgi?t=10:30", "", "", "", ""}},
      {"#top", {"", "", "", "", "#top"}},
      {"", {"", "", "", "", ""}},
  };
  for (const row& r : rows)
    if (reference_split(r.url) != r.want)
      tarnwick::fuzz::fail("the fuzz target's own reference split is wrong", r.url);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_reference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view url(reinterpret_cast<const char*>(data), size);
  parts want = reference_split(url);
  parts got = real_split(url, "stale buffer contents");
  if (got != want)
    tarnwick::fuzz::fail("parse_url differs from the rules",
                         std::string(url) + "  got " + show(got) + "  want " + show(want));
  for (const std::string* s : {&got.site, &got.page, &got.name, &got.extn, &got.ref})
    if (s->size() > url.size()) tarnwick::fuzz::fail("a part is longer than the URL", url);
  // Every part is written on every call: a second call into buffers that
  // hold the first call's parts of another URL gives the same answer.
  parts again{"x", "y/", "z", ".q", "#r"};
  tarnwick::parse_url(url, again.site, again.page, again.name, again.extn, again.ref);
  if (again != got) tarnwick::fuzz::fail("parse_url depends on what its buffers held", url);
  return 0;
}
