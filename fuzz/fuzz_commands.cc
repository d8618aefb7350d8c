// The listing and copying commands' two workers: next_match over a fixed
// collection with an arbitrary pattern URL, and copy_page over an arbitrary
// page. The input is the pattern URL, the page and (optionally) the page's
// local name as an index line may give it, split at the section mark.
//
// Checks: every entry next_match stops at is the first match from where the
// cursor stood, by a plain reading of the pattern rules, and none is passed
// over; copy_page writes nothing but below the target directory, never along
// a path that climbs out of it, prints the page's destination first, and
// copies, whole and in page order, every image that a "file:/" reference
// names by a plain local name (an 8.3 name that is no device).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.h"
#include "store/entry.h"
#include "support.h"
#include "text/url.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::fail;

constexpr std::string_view section_mark = "\n--8<--\n";
const std::string out_dir = "C:\\OUT\\";
const std::string target = "C:\\DEST\\";

// Equal ignoring the case of ASCII letters, every other byte as it is.
bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool field_matches(std::string_view pattern, std::string_view value) {
  return (!pattern.empty() && pattern[0] == '*') || same_folded(pattern, value);
}

void fill_collection(entry_store& st) {
  define_page(st, "INDEX.HTM", "http://host", "/dir/", "index", ".html", "");
  define_page(st, "PAGE.HTM", "http://Host", "/Dir/", "page", ".htm", "");
  define_page(st, "PAGE.HTM", "http://host", "/dir/", "page", ".htm", "#part");
  define_page(st, "HOME.HTM", "http://host", "/", "", "", "");
  define_page(st, "AB.HTM", "ftp://other", "/pub/x/", "ab*", ".htm", "");
  define_page(st, "Q.HTM", "", "dir/", "search?q=a", ".b", "");
  define_image(st, "LOGO.GIF", "http://host", "/dir/", "index", ".gif");
}

void check_next_match(std::string_view url) {
  fuzz::mem_world w;
  entry_store& st = w.r.coll.entries;
  fill_collection(st);
  std::string site, page, name, extn, ref;
  parse_url(url, site, page, name, extn, ref);
  if (site.empty()) site = "*";
  if (page.empty() || page == "/") page = "*";
  const entry* cursor = st.first_page;
  const entry* expect = st.first_page;
  for (int guard = 0; guard < 100; ++guard) {
    while (expect && !(field_matches(site, expect->site) && field_matches(page, expect->page) &&
                       field_matches(name, expect->name)))
      expect = expect->next;
    next_match(cursor, site, page, name);
    if (cursor != expect)
      fail("next_match stopped elsewhere than at the first match", std::string(url));
    if (!cursor) return;
    cursor = cursor->next;
    expect = expect->next;
  }
  fail("next_match never reached the end of the list");
}

// The references copy_page must find: the same tag cut as the scanner's,
// then "img", "src", "=", "file:/" in turn, blanks skipped, up to a blank,
// a control byte (DEL included), a byte from 0x80 on or the end.
std::vector<std::string> references(std::string_view page) {
  std::vector<std::string> refs;
  auto find_from = [](std::string_view s, std::string_view w, std::size_t& at) {
    for (std::size_t i = at; i + w.size() <= s.size(); ++i) {
      if (same_folded(s.substr(i, w.size()), w)) {
        at = i + w.size();
        return true;
      }
    }
    return false;
  };
  std::string tag;
  bool in_tag = false;
  for (char c : page) {
    if (!in_tag) {
      if (c == '<') {
        in_tag = true;
        tag.clear();
      }
      continue;
    }
    if (c == '>') {
      in_tag = false;
      std::size_t at = 0;
      if (find_from(tag, "img", at) && find_from(tag, "src", at) && find_from(tag, "=", at) &&
          find_from(tag, "file:/", at)) {
        while (at < tag.size() && tag[at] == ' ') ++at;
        std::size_t end = at;
        while (end < tag.size() && static_cast<unsigned char>(tag[end]) > 0x20 &&
               static_cast<unsigned char>(tag[end]) < 0x7f)
          ++end;
        refs.push_back(tag.substr(at, end - at));
      }
      continue;
    }
    tag += c;
    if (tag.size() > 250) in_tag = false;
  }
  return refs;
}

bool climbs(const std::string& key) {
  std::string k = "/" + key + "/";
  return k.find("/../") != std::string::npos || k.find("/./") != std::string::npos;
}

void check_copypage(const std::string& page_bytes, const std::string& page_name) {
  fuzz::mem_world w;
  for (const char* d : {"C:", "C:/OUT", "C:/DEST"}) w.fs.dirs.insert(d);
  w.r.coll.where.pagedir = out_dir;
  w.fs.put(out_dir + "LOGO.GIF", "GIF89a logo");
  w.fs.put(out_dir + "pic.gif", "GIF87a pic");
  w.fs.put(out_dir + "A.JPG", std::string("\xff\xd8\x00jpeg", 7));
  w.fs.put("C:\\SECRET.TXT", "outside the output directory");
  w.fs.put(out_dir + page_name, page_bytes);  // last: it may take a fixture's name
  copy_page(w.r.host, w.r.coll.where, target, page_name);

  for (const std::string& path : w.fs.writes) {
    std::string key = fuzz::mem_key(path);
    if (key.rfind("C:/DEST/", 0) != 0 || climbs(key))
      fail("copy_page wrote outside the target directory", path);
  }
  const std::string& out = w.out_text();
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t nl = out.find('\n', at);
    if (nl == std::string::npos) fail("copy_page left a line unfinished", out);
    lines.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  if (!fuzz::mem_dos_name_ok(page_name) || fuzz::mem_is_device(page_name))
    return;  // no collected page has such a name; only the writes above matter
  if (lines.empty() || lines[0] != target + page_name)
    fail("copy_page did not print the page's destination first", out);
  const std::string* page_copy = w.fs.get(target + page_name);
  if (!page_copy || *page_copy != page_bytes) fail("the page was not copied whole");

  std::vector<std::string> want, got;
  for (const std::string& ref : references(page_bytes))
    if (fuzz::mem_dos_name_ok(ref) && !fuzz::mem_is_device(ref)) want.push_back(target + ref);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].rfind(target, 0) == 0 && fuzz::mem_dos_name_ok(lines[i].substr(target.size())) &&
        !fuzz::mem_is_device(lines[i].substr(target.size())))
      got.push_back(lines[i]);
  if (got != want) fail("copy_page printed other images than the page names", out);
  for (const std::string& dest : want) {
    std::string ref = dest.substr(target.size());
    const std::string* src = w.fs.get(out_dir + ref);
    const std::string* copy = w.fs.get(dest);
    if (src && (!copy || *copy != *src)) fail("an image was not copied whole", ref);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> sec =
      fuzz::split_sections({reinterpret_cast<const char*>(data), size}, section_mark, 3);
  check_next_match(sec[0]);
  std::string name = sec.size() > 2 && !sec[2].empty() ? sec[2] : "PAGE.HTM";
  check_copypage(sec.size() > 1 ? sec[1] : sec[0], name);
  return 0;
}
