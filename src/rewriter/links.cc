#include "rewriter/links.h"

#include <string_view>

#include "intake/url.h"
#include "rewriter/strings.h"
#include "store/entry.h"

namespace tarnwick {

namespace {

// A link the program wrote itself on an earlier pass: "file:/" and a local
// name. Only the lower-case prefix counts; "FILE:" is looked up as a URL.
constexpr std::string_view local_prefix = "file:";
constexpr std::size_t local_prefix_skip = 6;  // "file:/"

// Where a link's text lies in the tag: `start` just after the '=', `end` at
// the byte that stopped the copy.
struct link_span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// Finds each word in turn, each from just after the previous one; on
// success `pres` stands just after the last.
template <std::size_t N>
bool find_words(std::string_view text, const std::string_view (&words)[N], std::size_t& pres) {
  std::size_t at = 0;
  for (std::string_view w : words) {
    std::size_t after = 0;
    if (!tarnwick::search(text.substr(at), w, after)) return false;
    at += after;
  }
  pres = at;
  return true;
}

// The link text after the '=': blanks skipped, then every byte from 0x21
// to 0x7F except '"', which is passed over wherever it stands.
link_span take_link(std::string_view res, std::size_t pres, std::string& url) {
  link_span s;
  s.start = pres;
  while (pres < res.size() && res[pres] == ' ') ++pres;
  url.clear();
  while (pres < res.size()) {
    unsigned char c = static_cast<unsigned char>(res[pres]);
    if (c <= 0x20 || c >= 0x80) break;
    if (c != '"') url += static_cast<char>(c);
    ++pres;
  }
  s.end = pres;
  return s;
}

// Puts the current page's directory in front of a link's relative one;
// false (and nothing changed) when the result would not fit a part.
bool prefix_page(std::string& imgpage, const entry& cur) {
  if (imgpage.size() + cur.page.size() > max_part_length) return false;
  strins(imgpage, cur.page);
  return true;
}

void write_not_found(run& r, const entry& cur) {
  const link_parts& l = r.link;
  std::string record;
  record.reserve(l.imgsite.size() + l.imgpage.size() + l.imgname.size() + l.imgextn.size() +
                 cur.filename.size() + 16);
  record += l.imgsite;
  record += l.imgpage;
  record += l.imgname;
  record += l.imgextn;
  record += " not found(";
  record += cur.filename;
  record += ")\r\n\r\n";
  r.report.write(record);
}

}  // namespace

void ref_image(std::string& res, std::size_t start, std::size_t end, std::string_view name) {
  std::string out;
  out.reserve(start + 6 + name.size() + (res.size() - end));
  out.append(res, 0, start);
  out += "file:/";
  out += name;
  out.append(res, end, std::string::npos);
  res = std::move(out);
}

void proc_page(run& r, std::string& res) {
  const entry* cur = r.store.hnext;
  if (cur == nullptr) return;
  if (res.empty() || (res[0] != 'a' && res[0] != 'A')) return;

  static constexpr std::string_view words[] = {"href", "="};
  std::size_t pres = 0;
  if (!find_words(res, words, pres)) return;

  link_parts& l = r.link;
  link_span span = take_link(res, pres, l.url);
  if (l.url.size() > max_part_length) return;
  parse_url(l.url, l.imgsite, l.imgpage, l.imgname, l.imgextn, l.imgref);

  // Resolve against the current page. A link to a place in this page
  // (only a fragment) takes the page's own name; any other relative
  // directory is put below the page's directory. Nothing climbs up: a
  // "../" stays in the name part.
  if (l.imgsite.empty()) l.imgsite = cur->site;
  if (l.imgpage.empty()) l.imgpage = cur->page;
  if (!l.imgref.empty() && l.imgname.empty()) {
    l.imgname = cur->name;
  } else if (l.imgpage.empty() || l.imgpage[0] != '/') {
    if (!prefix_page(l.imgpage, *cur)) return;
  }

  if (l.url.starts_with(local_prefix)) {
    strdel(l.url, local_prefix_skip);
    std::string_view local = l.url;
    local = local.substr(0, local.find('#'));
    if (entry* item = search_fn(r.store, r.store.plist, local)) item->refd = 1;
    return;
  }

  entry* item = search(r.store, r.store.plist, l.imgsite, l.imgpage, l.imgname);
  if (item == nullptr) return;
  if (item->filename.size() + l.imgref.size() > max_part_length) return;

  // A link with a fragment gets a page entry of its own, so the index and
  // the history carry the local URL with that fragment.
  if (!l.imgref.empty())
    define_page(r.store, item->filename, item->site, item->page, item->name, item->extn, l.imgref);
  item->refd = 1;
  std::string name(item->filename);
  name += l.imgref;
  ref_image(res, span.start, span.end, name);
}

void proc_img(run& r, std::string& res) {
  const entry* cur = r.store.hnext;
  if (cur == nullptr) return;

  // Every tag is tried: whatever holds "img", then "src", then "=" counts
  // as an image tag, an anchor or a comment included.
  static constexpr std::string_view words[] = {"img", "src", "="};
  std::size_t pres = 0;
  if (!find_words(res, words, pres)) return;

  link_parts& l = r.link;
  link_span span = take_link(res, pres, l.url);
  bool fits = l.url.size() <= max_part_length;
  if (fits) {
    parse_url(l.url, l.imgsite, l.imgpage, l.imgname, l.imgextn, l.imgref);
    if (l.imgsite.empty()) l.imgsite = cur->site;
    if (l.imgpage.empty())
      l.imgpage = cur->page;
    else if (l.imgpage[0] != '/')
      fits = prefix_page(l.imgpage, *cur);
  }

  // /l: every image is missing, looked up or not.
  if (r.opt.has('L')) {
    r.missing = 1;
    return;
  }
  if (!fits) return;

  if (l.url.starts_with(local_prefix)) {
    strdel(l.url, local_prefix_skip);
    if (entry* item = search_fn(r.store, r.store.ilist, l.url)) item->refd = 1;
    return;
  }

  entry* item = search(r.store, r.store.ilist, l.imgsite, l.imgpage, l.imgname);
  if (item == nullptr) {
    r.missing = 1;
    write_not_found(r, *cur);
    return;
  }
  if (item->filename.size() > max_part_length) return;
  item->refd = 1;
  ref_image(res, span.start, span.end, item->filename);
}

}  // namespace tarnwick
