#include "rewriter/links.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "platform/open_table.h"
#include "store/entry.h"
#include "store/index_files.h"
#include "store/optimisations.h"
#include "text/strings.h"
#include "text/url.h"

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

// Whether byte c is w ignoring ASCII case, for a w that is a lower-case
// letter or not a letter at all (the words of the handlers).
bool folded_is(char c, char w) { return c == w || (w >= 'a' && w <= 'z' && c == w - ('a' - 'A')); }

// Where the first byte from `at` on that is w ignoring case stands, for a w
// as above; npos when none. A lower-case letter and its capital differ only
// in bit 0x20, so with that bit set in every byte, eight bytes at a time
// are compared with w at once.
std::size_t find_folded(std::string_view text, std::size_t at, char w) {
  if (w < 'a' || w > 'z') {
    if (at >= text.size()) return std::string_view::npos;
    const void* p = std::memchr(text.data() + at, w, text.size() - at);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text.data())
             : std::string_view::npos;
  }
  const auto lw = static_cast<unsigned char>(w);
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t x;
      std::memcpy(&x, text.data() + at, 8);
      x = (x | (ones * 0x20)) ^ (ones * lw);  // a zero byte where the byte is w
      // The lowest flagged byte is the first zero byte (higher ones may be
      // flagged by the borrow, and are never looked at).
      const std::uint64_t zero = (x - ones) & ~x & highs;
      if (zero != 0) return at + static_cast<std::size_t>(std::countr_zero(zero) / 8);
    }
  }
  for (; at < text.size(); ++at)
    if ((static_cast<unsigned char>(text[at]) | 0x20) == lw) return at;
  return std::string_view::npos;
}

}  // namespace

bool find_word(std::string_view text, std::string_view word, std::size_t& after) {
  if (word.empty()) {
    if (text.empty()) return false;
    after = 0;
    return true;
  }
  if (word.size() > text.size()) return false;
  const std::size_t last = text.size() - word.size();
  for (std::size_t at = find_folded(text, 0, word[0]); at != std::string_view::npos && at <= last;
       at = find_folded(text, at + 1, word[0])) {
    std::size_t k = 1;
    while (k < word.size() && folded_is(text[at + k], word[k])) ++k;
    if (k == word.size()) {
      after = at + word.size();
      return true;
    }
  }
  return false;
}

namespace {

// Finds each word in turn, each from just after the previous one; on
// success `link_at` stands just after the last.
template <std::size_t N>
bool find_words(std::string_view text, const std::string_view (&words)[N], std::size_t& link_at) {
  std::size_t at = 0;
  for (std::string_view w : words) {
    std::size_t after = 0;
    if (!find_word(text.substr(at), w, after)) return false;
    at += after;
  }
  link_at = at;
  return true;
}

// The link text after the '=': blanks skipped, then every byte from 0x21
// to 0x7F except '"', which is passed over wherever it stands.
link_span take_link(std::string_view tag_text, std::size_t link_at, std::string& url) {
  link_span s;
  s.start = link_at;
  while (link_at < tag_text.size() && tag_text[link_at] == ' ') ++link_at;
  std::size_t end = link_at;
  while (end < tag_text.size()) {
    unsigned char c = static_cast<unsigned char>(tag_text[end]);
    if (c <= 0x20 || c >= 0x80) break;
    ++end;
  }
  s.end = end;
  // The runs between the quotes, each appended whole.
  url.clear();
  std::string_view text = tag_text.substr(link_at, end - link_at);
  for (std::size_t q = text.find('"'); q != std::string_view::npos; q = text.find('"')) {
    url.append(text.substr(0, q));
    text.remove_prefix(q + 1);
  }
  url.append(text);
  return s;
}

// Puts the current page's directory in front of a link's relative one;
// false (and nothing changed) when the result would not fit a part.
bool prefix_page(std::string& page, const entry& cur) {
  if (page.size() + cur.page.size() > max_part_length) return false;
  prepend(page, cur.page);
  return true;
}

// The resolved directory with its "." and ".." segments gone, so that
// "../index.html" on a page in /sub/ is the index.html of /.
void settle_dot_segments(std::string& page) {
  if (has_dot_segment(page)) page = remove_dot_segments(page);
}

// Splits an anchor's link and resolves it against the current page. A
// link to a place in this page (only a fragment) takes the page's own
// name; any other relative directory is put below the page's directory,
// and its "./" and "../" are resolved there. False (the link left alone)
// when the directory would grow past a part.
bool resolve_anchor(handler_scope& s, const entry& cur) {
  link_parts& l = s.link;
  parse_url(l.url, l.site, l.page, l.name, l.extn, l.ref, dot_segments::in_directory);
  l.used_site = l.site.empty();
  l.used_page = l.page.empty();
  l.used_name = false;
  if (l.used_site) l.site = cur.site;
  if (l.used_page) l.page = cur.page;
  if (!l.ref.empty() && l.name.empty()) {
    l.name = cur.name;
    l.used_name = true;
  } else if (l.page.empty() || l.page[0] != '/') {
    l.used_page = true;
    if (!prefix_page(l.page, cur)) return false;
  }
  settle_dot_segments(l.page);
  return true;
}

// A scan beside others keeps at most this much back before it gives up
// and leaves its page to be done on its own: the record of a page of
// millions of links must not take the memory of its bytes.
constexpr std::size_t max_kept_report = 1024 * 1024;
constexpr std::size_t max_kept_links = 64 * 1024;

// The report line of an image link with no copy: the image's URL (given in
// parts), then the page that links to it.
template <typename Out>
void put_not_found(Out& rep, std::initializer_list<std::string_view> url, const entry& cur) {
  for (std::string_view part : url) rep.append(part);
  rep.append(" not found(");
  rep.append(cur.filename);
  rep.append(")\r\n\r\n");
}

// The report file with the append() of a string.
struct report_writer {
  out_file& out;
  void append(std::string_view s) { out.write(s); }
};

void write_not_found(handler_scope& s, const entry& cur,
                     std::initializer_list<std::string_view> url) {
  if (s.effects == nullptr) {
    report_writer rep{*s.report};
    put_not_found(rep, url, cur);
    return;
  }
  put_not_found(s.effects->report, url, cur);
  if (s.effects->report.size() > max_kept_report) s.effects->full = true;
}

void keep_step(handler_scope& s, scan_effects::step step) {
  s.effects->steps.push_back(std::move(step));
  if (s.effects->steps.size() > max_kept_links) s.effects->full = true;
}

// Marks `item` reached. `from_images`: the page search found it on the
// image list; by the time the steps before it are made, a page entry of
// that key may have come first, so a kept step searches again.
void mark_reached(handler_scope& s, const entry& item, bool from_images = false) {
  if (s.effects == nullptr) {
    entry_to_change(*s.store, item).refd = 1;
    return;
  }
  using kind = scan_effects::step::kind;
  keep_step(s, {from_images ? kind::reached_by_key : kind::reached, &item, {}});
}

void add_fragment(handler_scope& s, const entry& target, std::string_view ref) {
  if (s.effects == nullptr) {
    define_fragment(*s.store, target, ref);
    return;
  }
  keep_step(s, {scan_effects::step::kind::fragment, &target, std::string(ref)});
}

// A local link: the page of that name, if any, is reached.
void reach_local_page(handler_scope& s, std::string_view local) {
  const entry_store& st = s.view.store;
  const entry* item = find_by_filename(st, st.first_page, local);
  if (item != nullptr) {
    mark_reached(s, *item);
  } else if (s.effects != nullptr) {
    // A fragment entry of an image, made by a step before this one, may
    // give the page list that name.
    keep_step(s, {scan_effects::step::kind::reached_by_file, nullptr, std::string(local)});
  }
}

// Replaces tag_text[start, end) by "file:/", `name` and `ref`, in place: the
// tag's buffer is reused, nothing else is built.
void put_local(std::string& tag_text, std::size_t start, std::size_t end, std::string_view name,
               std::string_view ref) {
  const std::size_t size = local_prefix_skip + name.size() + ref.size();
  tag_text.replace(start, end - start, size, '/');
  char* at = tag_text.data() + start;
  std::memcpy(at, "file:/", local_prefix_skip);
  at += local_prefix_skip;
  if (!name.empty()) std::memcpy(at, name.data(), name.size());
  at += name.size();
  if (!ref.empty()) std::memcpy(at, ref.data(), ref.size());
}

bool memo_in_use() { return optimised().link_memo; }

// The memo a link of this scope uses: the pass's, or the page's own, made
// at its first use.
link_memo& memo_of(handler_scope& s) {
  if (s.pass_memo != nullptr) return *s.pass_memo;
  if (!s.link.memo)
    s.link.memo = std::make_unique<link_memo>(link_memo::page_slots, link_memo::page_text);
  return *s.link.memo;
}

const link_memo* memo_if_made(const handler_scope& s) {
  return s.pass_memo != nullptr ? s.pass_memo : s.link.memo.get();
}

// Whether the current page's field `now` is the one an answer kept
// (`kept`), or the answer did not need it. The same bytes at the same place
// are the same string; an equal string elsewhere is only a miss.
bool same_field(std::string_view kept, std::string_view now) {
  return kept.data() == nullptr || (kept.data() == now.data() && kept.size() == now.size());
}

// The field `now` if the link was resolved with it, else no string.
std::string_view field_if(bool used, std::string_view now) {
  return used ? now : std::string_view();
}

std::uint64_t memo_hash(link_memo::kind what, std::string_view url) {
  const std::uint64_t h =
      finish_hash(hash_bytes<false>(0x452821e638d01377ULL + static_cast<std::uint64_t>(what), url));
  return h != 0 ? h : 1;  // 0 marks a free slot
}

std::string_view memo_text(const link_memo& m, std::uint32_t at, std::uint32_t len) {
  return std::string_view(m.text).substr(at, len);
}

// The memo's slot for the current link (hash `h`) when it holds the answer
// that a search would give now; null otherwise.
const link_memo::slot* remembered(const handler_scope& s, link_memo::kind what, std::uint64_t h) {
  const link_memo* known = memo_if_made(s);
  if (known == nullptr) return nullptr;
  const link_memo& m = *known;
  const std::size_t at = h & (m.slots.size() - 1);
  if (m.hashes[at] != h) return nullptr;
  const link_memo::slot& sl = m.slots[at];
  if (sl.what != what || sl.changes != s.view.store.changes) return nullptr;
  const entry& cur = *s.page;
  if (!same_field(sl.site, cur.site) || !same_field(sl.page, cur.page) ||
      !same_field(sl.name, cur.name))
    return nullptr;
  if (memo_text(m, sl.url_at, sl.url_len) != s.link.url) return nullptr;
  return &sl;
}

// Keeps the answer for the current link (hash `h`) and what goes with it
// (`extra`, given in parts), in place of whatever its slot held.
void remember(handler_scope& s, link_memo::kind what, std::uint64_t h, const entry* item,
              bool from_images, std::initializer_list<std::string_view> extra) {
  link_memo& m = memo_of(s);
  std::size_t need = s.link.url.size();
  for (std::string_view part : extra) need += part.size();
  if (m.text.size() + need > m.most_text) {
    m.text.clear();
    std::fill(m.hashes.begin(), m.hashes.end(), 0);
    for (link_memo::slot& sl : m.slots) sl.what = link_memo::kind::free;
  }
  const std::size_t at = h & (m.slots.size() - 1);
  m.hashes[at] = h;
  link_memo::slot& sl = m.slots[at];
  const link_parts& l = s.link;
  const entry& cur = *s.page;
  sl.site = field_if(l.used_site, cur.site);
  sl.page = field_if(l.used_page, cur.page);
  sl.name = field_if(l.used_name, cur.name);
  sl.what = what;
  sl.changes = s.view.store.changes;
  sl.item = item;
  sl.from_images = from_images;
  sl.url_at = static_cast<std::uint32_t>(m.text.size());
  sl.url_len = static_cast<std::uint32_t>(s.link.url.size());
  m.text += s.link.url;
  sl.extra_at = static_cast<std::uint32_t>(m.text.size());
  for (std::string_view part : extra) m.text += part;
  sl.extra_len = static_cast<std::uint32_t>(m.text.size() - sl.extra_at);
}

}  // namespace

std::unique_ptr<link_memo> make_pass_memo() {
  if (!optimised().link_memo || !optimised().pass_link_memo) return nullptr;
  return std::make_unique<link_memo>(link_memo::pass_slots, link_memo::pass_text);
}

handler_scope own_scope(pass_state& r, const entry* page) {
  return {{r.opt, r.coll.entries}, page,      {},    r.missing, nullptr,
          &r.coll.entries,         &r.report, r.memo};
}

handler_scope kept_scope(const scan_view& v, const entry* page, std::int8_t& missing,
                         scan_effects& effects, link_memo* pass_memo) {
  return {v, page, {}, missing, &effects, nullptr, nullptr, pass_memo};
}

void apply_effects(entry_store& st, out_file& report, const scan_effects& e) {
  for (const scan_effects::step& step : e.steps) {
    switch (step.what) {
      case scan_effects::step::kind::fragment:
        // The same fields whichever entry of that key the search finds now.
        define_fragment(st, *step.item, step.text);
        break;
      case scan_effects::step::kind::reached:
        entry_to_change(st, *step.item).refd = 1;
        break;
      case scan_effects::step::kind::reached_by_key: {
        const entry& key = *step.item;
        if (entry* now = find_by_url(st, st.first_page, key.site, key.page, key.name))
          now->refd = 1;
        break;
      }
      case scan_effects::step::kind::reached_by_file:
        if (entry* now = find_by_filename(st, st.first_page, step.text)) now->refd = 1;
        break;
    }
  }
  report.write(e.report);
}

void ref_image(std::string& tag_text, std::size_t start, std::size_t end, std::string_view name) {
  put_local(tag_text, start, end, name, {});
}

bool rewrite_anchor(handler_scope& s, std::string& tag_text) {
  const entry* cur = s.page;
  if (cur == nullptr) return false;
  if (tag_text.empty() || (tag_text[0] != 'a' && tag_text[0] != 'A')) return false;

  static constexpr std::string_view words[] = {"href", "="};
  std::size_t link_at = 0;
  if (!find_words(tag_text, words, link_at)) return false;

  link_parts& l = s.link;
  link_span span = take_link(tag_text, link_at, l.url);
  if (l.url.size() > max_part_length) return false;

  const bool memo = memo_in_use();
  const std::uint64_t h = memo ? memo_hash(link_memo::kind::anchor, l.url) : 0;
  const entry* item = nullptr;
  bool from_images = false;
  std::string_view ref;
  if (const link_memo::slot* known = memo ? remembered(s, link_memo::kind::anchor, h) : nullptr) {
    item = known->item;
    from_images = known->from_images;
    ref = memo_text(memo_of(s), known->extra_at, known->extra_len);
  } else {
    if (!resolve_anchor(s, *cur)) return false;
    if (l.url.starts_with(local_prefix)) {
      drop_front(l.url, local_prefix_skip);
      std::string_view local = l.url;
      local = local.substr(0, local.find('#'));
      reach_local_page(s, local);
      return false;
    }
    const entry_store& st = s.view.store;
    item = find_by_url(st, st.first_page, l.site, l.page, l.name, &from_images);
    if (memo) remember(s, link_memo::kind::anchor, h, item, from_images, {l.ref});
    ref = l.ref;
  }
  if (item == nullptr) return false;
  if (item->filename.size() + ref.size() > max_part_length) return false;

  // A link with a fragment gets a page entry of its own, so the index and
  // the history carry the local URL with that fragment.
  // The search's answer is marked before the fragment entry is made: a
  // search made again later must not find the entry this link adds.
  mark_reached(s, *item, from_images);
  // An entry whose index line is longer than a line that can be read back
  // would come back with its fragment cut, another URL in every later run:
  // such a link is rewritten all the same, but gets no entry.
  if (!ref.empty() && page_line_reads_back(*item, ref)) add_fragment(s, *item, ref);
  put_local(tag_text, span.start, span.end, item->filename, ref);
  return true;
}

bool rewrite_image(handler_scope& s, std::string& tag_text) {
  const entry* cur = s.page;
  if (cur == nullptr) return false;

  // Every tag is tried: whatever holds "img", then "src", then "=" counts
  // as an image tag, an anchor or a comment included.
  static constexpr std::string_view words[] = {"img", "src", "="};
  std::size_t link_at = 0;
  if (!find_words(tag_text, words, link_at)) return false;

  link_parts& l = s.link;
  link_span span = take_link(tag_text, link_at, l.url);
  // /l: every image is missing, looked up or not.
  if (s.view.opt.has('L')) {
    s.missing = 1;
    return false;
  }
  if (l.url.size() > max_part_length) return false;

  const bool memo = memo_in_use();
  const std::uint64_t h = memo ? memo_hash(link_memo::kind::image, l.url) : 0;
  const entry* item = nullptr;
  if (const link_memo::slot* known = memo ? remembered(s, link_memo::kind::image, h) : nullptr) {
    item = known->item;
    if (item == nullptr) {
      s.missing = 1;
      write_not_found(s, *cur, {memo_text(memo_of(s), known->extra_at, known->extra_len)});
      return false;
    }
  } else {
    parse_url(l.url, l.site, l.page, l.name, l.extn, l.ref, dot_segments::in_directory);
    l.used_site = l.site.empty();
    l.used_page = l.page.empty() || l.page[0] != '/';
    l.used_name = false;
    if (l.used_site) l.site = cur->site;
    if (l.page.empty()) {
      l.page = cur->page;
    } else if (l.page[0] != '/') {
      if (!prefix_page(l.page, *cur)) return false;
    }
    settle_dot_segments(l.page);

    if (l.url.starts_with(local_prefix)) {
      drop_front(l.url, local_prefix_skip);
      const entry_store& st = s.view.store;
      if (const entry* local = find_by_filename(st, st.first_image, l.url)) mark_reached(s, *local);
      return false;
    }

    const entry_store& st = s.view.store;
    item = find_by_url(st, st.first_image, l.site, l.page, l.name);
    if (item == nullptr) {
      if (memo)
        remember(s, link_memo::kind::image, h, nullptr, false, {l.site, l.page, l.name, l.extn});
      s.missing = 1;
      write_not_found(s, *cur, {l.site, l.page, l.name, l.extn});
      return false;
    }
    if (memo) remember(s, link_memo::kind::image, h, item, false, {});
  }
  if (item->filename.size() > max_part_length) return false;
  mark_reached(s, *item);
  put_local(tag_text, span.start, span.end, item->filename, {});
  return true;
}

}  // namespace tarnwick
