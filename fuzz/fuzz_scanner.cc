// scan_page, with both link handlers, over an arbitrary page against a small
// fixed collection. The first input byte picks /p and /l.
//
// The page is cut into what the scanner must see in it (text, tags of at
// most 250 characters, over-long tags, a tag the page ends inside), and the
// output is checked against that: bytes outside tags are copied unchanged
// (so a page without '<' comes out identical), over-long and unfinished tags
// come out as they stood, a finished tag comes out between its brackets,
// unchanged when it holds no '=' and never longer than its bound. With /p
// the output is the one without /p less some whole tags. The report holds
// only whole not-found records naming the current page, none under /l.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rewriter/tag_scanner.h"
#include "store/entry.h"
#include "support.h"

namespace {

using namespace tarnwick;
using tarnwick::fuzz::fail;

// The longest a local reference makes a tag grow, per handler: "file:/"
// and an 8.3 name in place of at least the link text.
constexpr std::size_t max_growth_per_handler = 6 + 12;
constexpr std::size_t max_tag_out = max_tag_length + 2 * max_growth_per_handler;
constexpr std::string_view current_page = "INDEX.HTM";

enum class kind { text, tag, verbatim };
struct item {
  kind k;
  std::string bytes;  // text and verbatim: as written; tag: the text between the brackets
};

std::vector<item> cut(std::string_view page) {
  std::vector<item> items;
  std::string text, tag;
  bool in_tag = false;
  auto flush_text = [&] {
    if (!text.empty()) items.push_back({kind::text, std::move(text)});
    text.clear();
  };
  for (char c : page) {
    if (!in_tag) {
      if (c == '<') {
        flush_text();
        in_tag = true;
        tag.clear();
      } else {
        text += c;
      }
      continue;
    }
    if (c == '>') {
      items.push_back({kind::tag, tag});
      in_tag = false;
      continue;
    }
    tag += c;
    if (tag.size() > max_tag_length) {
      items.push_back({kind::verbatim, "<" + tag});
      in_tag = false;
    }
  }
  flush_text();
  if (in_tag) items.push_back({kind::verbatim, "<" + tag});
  return items;
}

struct scanned {
  std::string out, report;
  std::size_t pages_after = 0;
  std::vector<std::string> new_files;
};

scanned scan(std::string_view page, bool drop_missing, bool no_lookup) {
  fuzz::mem_world w;
  run& r = w.r;
  r.coll.where.pagedir = "C:\\OUT\\";
  r.coll.where.pagetemp = "C:\\OUT\\temp.htm";
  entry_store& st = r.coll.entries;
  define_page(st, current_page, "http://host", "/dir/", "index", ".html", "");
  entry* self = st.last_defined;
  define_page(st, "OTHER.HTM", "http://host", "/", "other", ".htm", "");
  define_page(st, "deep.htm", "http://host", "/dir/sub/", "deep", ".htm", "");
  define_image(st, "LOGO.GIF", "http://host", "/dir/", "logo", ".gif");
  define_image(st, "PIC.GIF", "http://host", "/img/", "pic", ".gif");
  define_image(st, "FAR.JPG", "http://far", "/", "far", ".jpeg");
  if (drop_missing) r.opt.flags['P' - 'A'] = 1;
  if (no_lookup) r.opt.flags['L' - 'A'] = 1;
  r.pass.walk.current = self;

  scanned s;
  r.report = out_file(string_sink(s.report));
  in_file in(memory_source(std::string(page)));
  {
    out_file out(string_sink(s.out));
    scan_page(r.pass, self, in, out);
    if (!out.close()) fail("the output stream reported a failed write");
  }
  (void)r.report.close();
  for (const entry* e = st.first_page; e; e = e->next) {
    ++s.pages_after;
    if (s.pages_after > 3) s.new_files.emplace_back(e->filename);
  }
  if (r.pass.walk.current != self) fail("the scanner moved the current page cursor");
  return s;
}

// Walks the output along the items.
void walk(const std::vector<item>& items, const std::string& out, std::string_view page) {
  std::size_t pos = 0;
  for (const item& it : items) {
    if (it.k != kind::tag) {
      if (out.compare(pos, it.bytes.size(), it.bytes) != 0)
        fail(it.k == kind::text ? "text outside the tags was changed"
                                : "an over-long or unfinished tag was not written as it stood",
             page);
      pos += it.bytes.size();
      continue;
    }
    if (pos >= out.size() || out[pos] != '<') fail("a tag lost its '<'", page);
    std::size_t close = out.find('>', pos + 1);
    if (close == std::string::npos) fail("a tag lost its '>'", page);
    std::string_view x(out.data() + pos + 1, close - pos - 1);
    if (x.size() > max_tag_out) fail("a tag grew past its bound", x);
    if (it.bytes.find('=') == std::string::npos && x != it.bytes)
      fail("a tag without any link was changed", page);
    pos = close + 1;
  }
  if (pos != out.size()) fail("the output holds more than the page", page);
}

// The /p output is the plain one less whole tags: match it tag for tag.
void check_dropped(const std::vector<item>& items, const std::string& plain,
                   const std::string& dropped, std::string_view page) {
  std::size_t p = 0, d = 0;
  for (const item& it : items) {
    if (it.k != kind::tag) {
      p += it.bytes.size();
      if (dropped.compare(d, it.bytes.size(), it.bytes) != 0)
        fail("/p changed text outside the tags", page);
      d += it.bytes.size();
      continue;
    }
    std::size_t close = plain.find('>', p + 1);
    std::string_view whole(plain.data() + p, close + 1 - p);
    p = close + 1;
    if (dropped.compare(d, whole.size(), whole) == 0) d += whole.size();
  }
  if (d != dropped.size()) fail("/p left something that is not in the plain output", page);
}

void check_report(const std::string& report, bool no_lookup, std::string_view page) {
  if (no_lookup && !report.empty()) fail("a not-found record under /l", report);
  const std::string tail = " not found(" + std::string(current_page) + ")\r\n\r\n";
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find(tail, at);
    if (end == std::string::npos) fail("the report holds a broken record", report);
    std::string_view url(report.data() + at, end - at);
    for (unsigned char c : url)
      if (c == '\r' || c == '\n') fail("a not-found record spans lines", page);
    at = end + tail.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool drop = data[0] & 1, no_lookup = data[0] & 2;
  std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<item> items = cut(page);
  std::size_t tags = 0;
  for (const item& it : items) tags += it.k == kind::tag;

  scanned plain = scan(page, false, no_lookup);
  if (page.find('<') == std::string_view::npos && plain.out != page)
    fail("a page without '<' did not come out identical", page);
  walk(items, plain.out, page);
  check_report(plain.report, no_lookup, page);
  if (plain.pages_after > 3 + tags) fail("more fragment entries than tags");
  for (const std::string& f : plain.new_files)
    if (f != "INDEX.HTM" && f != "OTHER.HTM" && f != "deep.htm" && f != "LOGO.GIF" &&
        f != "PIC.GIF" && f != "FAR.JPG")
      fail("a fragment entry names no collected file", f);

  if (drop) {
    scanned dropped = scan(page, true, no_lookup);
    if (dropped.report != plain.report) fail("/p changed the report", page);
    check_dropped(items, plain.out, dropped.out, page);
  }
  return 0;
}
