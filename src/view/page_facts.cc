#include "view/page_facts.h"

#include <array>
#include <utility>

#include "platform/dos_path.h"
#include "rewriter/tag_scanner.h"
#include "view/case_fold.h"

namespace tarnwick::view {

namespace {

// The tag's name, folded: "TITLE lang=x" -> "TITLE".
std::string tag_name(std::string_view tag) {
  std::size_t end = 0;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '\t' && tag[end] != '\r' &&
         tag[end] != '\n' && tag[end] != '/')
    ++end;
  if (end == 0 && !tag.empty() && tag[0] == '/') {
    std::string rest = tag_name(tag.substr(1));
    return "/" + rest;
  }
  return fold_case(tag.substr(0, end));
}

std::string decode_references(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> refs = {{
      {"&amp;", "&"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&quot;", "\""},
      {"&#39;", "'"},
      {"&apos;", "'"},
      {"&nbsp;", " "},
  }};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto& [from, to] : refs) {
        if (text.substr(i, from.size()) == from) {
          out += to;
          i += from.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string collapse_blanks(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string page_title(std::string head) {
  in_file start(memory_source(std::move(head)));
  std::string tag_text, title;
  bool inside = false;
  walk_tags(
      start, tag_text,
      [&](std::string_view bytes) {
        if (inside) title.append(bytes);
      },
      [&](std::string& tag) {
        std::string name = tag_name(tag);
        if (name == "TITLE") inside = true;
        return !(inside && name == "/TITLE");
      });
  std::string text = collapse_blanks(decode_references(title));
  if (text.size() > max_title_length) text.resize(max_title_length);
  return text;
}

namespace {

// The cache's table is made once, at its full size, so that a reference to
// a row's facts never moves.
void size_table(const collection& c, facts_cache& cache) {
  std::call_once(cache.sized,
                 [&] { cache.rows = std::make_unique<facts_cache::slot[]>(c.pages.size()); });
}

}  // namespace

const page_facts* known_facts(const collection& c, facts_cache& cache, std::size_t row) {
  size_table(c, cache);
  const facts_cache::slot& s = cache.rows[row];
  return s.ready.load(std::memory_order_acquire) ? &s.facts : nullptr;
}

std::size_t known_rows(const facts_cache& cache) { return cache.known.load(); }

const page_facts& facts_of(const collection& c, facts_cache& cache, std::size_t row) {
  if (const page_facts* known = known_facts(c, cache, row)) return *known;
  page_facts f;
  opened_file file = open_listed(c, *c.pages[row].page);
  if (file.source) {
    f.present = true;
    f.size = file.size;
    std::string head(title_search_bytes, '\0');
    std::size_t got = 0;
    for (std::ptrdiff_t n;
         got < head.size() && (n = file.source->read(head.data() + got, head.size() - got)) > 0;)
      got += static_cast<std::size_t>(n);
    head.resize(got);
    f.title = page_title(std::move(head));
    f.title_key = fold_text(f.title);
  }
  std::lock_guard<std::mutex> hold(cache.lock);
  facts_cache::slot& s = cache.rows[row];
  if (!s.ready.load(std::memory_order_relaxed)) {
    s.facts = std::move(f);
    s.ready.store(true, std::memory_order_release);
    ++cache.known;
  }
  return s.facts;
}

}  // namespace tarnwick::view
