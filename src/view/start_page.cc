#include "view/start_page.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/dos_path.h"

namespace tarnwick::view {

namespace {

constexpr std::string_view style_sheet = R"(
:root{color-scheme:light;--ink:#1d2430;--soft:#5b6677;--line:#e3e7ee;--band:#f6f8fb;--accent:#1f5fbf}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;color:var(--ink);background:#fff}
header{background:linear-gradient(180deg,#203a5c,#2c4f7c);color:#fff;padding:22px 0 18px}
.wrap{max-width:1180px;margin:0 auto;padding:0 24px}
h1{margin:0;font-size:24px;font-weight:650;letter-spacing:.2px}
.where{margin:4px 0 14px;color:#c9d6ea;font-size:13.5px;word-break:break-all}
.filter{display:flex;gap:8px;max-width:640px}
.filter input{flex:1;font:inherit;padding:9px 12px;border:0;border-radius:7px;outline:none;box-shadow:0 1px 2px rgba(0,0,0,.25)}
.filter button{font:inherit;padding:8px 16px;border:0;border-radius:7px;background:#e8eef8;color:#203a5c;font-weight:600;cursor:pointer}
.toc{margin-top:12px;font-size:13.5px}
.toc a{color:#fff;text-decoration:none;margin-right:16px;opacity:.9}
.toc a:hover{text-decoration:underline}
main{padding:10px 0 40px}
section{margin-top:26px}
h2{font-size:18px;margin:0 0 10px;display:flex;align-items:baseline;gap:10px}
.count{font-size:13px;color:var(--soft);font-weight:500}
table{width:100%;border-collapse:collapse;font-size:14px;table-layout:fixed}
#pages col.t{width:36%}#pages col.u{width:40%}#pages col.f{width:13%}#pages col.s{width:11%}
#missing col.u{width:80%}
th{text-align:left;font-weight:600;color:var(--soft);font-size:12.5px;text-transform:uppercase;letter-spacing:.4px;border-bottom:2px solid var(--line);padding:6px 10px}
td{border-bottom:1px solid var(--line);padding:7px 10px;vertical-align:top}
tbody tr:nth-child(even){background:var(--band)}
td.title a{color:var(--accent);font-weight:600;text-decoration:none}
td.title a:hover{text-decoration:underline}
td.title{overflow-wrap:anywhere}
.frags{margin-top:2px;font-size:12.5px;line-height:1.6}
.frags a{color:var(--soft);margin-right:8px}
.url{color:var(--soft);word-break:break-all;font-size:13px}
code{font:12.5px ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;background:#eef1f6;padding:1px 5px;border-radius:4px}
.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
.gone{color:#a33}
.grid{list-style:none;margin:0;padding:0;display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:14px}
.grid li{border:1px solid var(--line);border-radius:8px;overflow:hidden;background:#fff}
.grid .thumb{display:flex;align-items:center;justify-content:center;height:110px;background:repeating-conic-gradient(#f1f3f7 0 25%,#fff 0 50%) 0 0/16px 16px}
.grid img{width:100%;height:100px;object-fit:contain;padding:6px}
.grid .cap{padding:6px 8px;font-size:12px;border-top:1px solid var(--line)}
.grid .cap code{font-size:11.5px}
.grid .cap .url{display:block;font-size:11.5px;margin-top:2px;max-height:3em;overflow:hidden}
.pager{margin-top:10px;font-size:13.5px;color:var(--soft);display:flex;gap:14px;align-items:center}
.pager a{color:var(--accent);text-decoration:none;font-weight:600}
.empty{color:var(--soft);font-style:italic}
.cols{display:grid;grid-template-columns:repeat(auto-fit,minmax(320px,1fr));gap:24px}
ul.plain{margin:0;padding-left:18px;font-size:14px}
ul.plain li{margin:3px 0}
h3{font-size:15px;margin:16px 0 8px}
#report a{color:var(--accent);text-decoration:none}
#report a:hover{text-decoration:underline}
[hidden]{display:none!important}
)";

// Narrows the rows as the filter is typed; on the served page it then asks
// the server too, since a paged list holds only part of the collection.
constexpr std::string_view filter_script = R"(
(function(){
var box=document.getElementById('q');if(!box)return;
var served=document.body.getAttribute('data-served')==='1';
var form=box.form,seq=0,timer=null;
function narrow(){var v=box.value.toLowerCase();
document.querySelectorAll('[data-filter]').forEach(function(el){el.hidden=v!==''&&el.getAttribute('data-filter').indexOf(v)<0;});}
function ask(){var n=++seq,url='/?q='+encodeURIComponent(box.value);
fetch(url).then(function(r){return r.text();}).then(function(t){if(n!==seq)return;
var d=new DOMParser().parseFromString(t,'text/html'),fresh=d.getElementById('lists');
if(fresh){document.getElementById('lists').replaceWith(fresh);history.replaceState(null,'',url);}});}
box.addEventListener('input',function(){narrow();if(served){clearTimeout(timer);timer=setTimeout(ask,200);}});
form.addEventListener('submit',function(e){if(!served)e.preventDefault();});
})();
)";

std::string number(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  char buf[32];
  double v = static_cast<double>(bytes) / 1024.0;
  const char* unit = "KiB";
  if (v >= 1024.0) {
    v /= 1024.0;
    unit = "MiB";
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
  return buf;
}

// The lower-cased text a row is filtered on, as the script sees it.
std::string filter_text(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) {
    if (!s.empty()) s += ' ';
    s += p;
  }
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

struct page_context {
  collection& c;
  facts_cache& facts;
  const start_query& q;
  page_mode mode;
  bool served() const { return mode == page_mode::served; }
  std::string link(std::string_view name) const { return (served() ? "/" : "") + html_text(name); }
};

// The rows of one list that match the filter: their positions.
std::vector<std::size_t> matching(std::size_t count, std::string_view filter,
                                  const std::function<bool(std::size_t)>& hit) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < count; ++i)
    if (filter.empty() || hit(i)) rows.push_back(i);
  return rows;
}

// The part of `rows` one page of the list shows, and the pager under it.
struct window_of_rows {
  std::size_t from = 0, to = 0, page = 1, pages = 1;
};

window_of_rows window_for(const page_context& pc, std::size_t total, std::size_t per,
                          std::size_t asked) {
  window_of_rows w;
  if (!pc.served()) {
    w.to = total;
    return w;
  }
  w.pages = std::max<std::size_t>(1, (total + per - 1) / per);
  w.page = std::clamp<std::size_t>(asked, 1, w.pages);
  w.from = (w.page - 1) * per;
  w.to = std::min(total, w.from + per);
  return w;
}

std::string query_link(const page_context& pc, char key, std::size_t page,
                       std::string_view anchor) {
  start_query q = pc.q;
  (key == 'p'   ? q.pages_at
   : key == 'i' ? q.images_at
   : key == 'm' ? q.missing_at
                : q.orphans_at) = page;
  std::string url = "/?";
  if (!q.filter.empty()) {
    url += "q=";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char ch : q.filter) {
      if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
          ch == '-' || ch == '_' || ch == '.')
        url += static_cast<char>(ch);
      else
        (url += '%', url += hex[ch >> 4]) += hex[ch & 15];
    }
    url += '&';
  }
  url += "p=" + std::to_string(q.pages_at) + "&i=" + std::to_string(q.images_at) +
         "&m=" + std::to_string(q.missing_at) + "&o=" + std::to_string(q.orphans_at);
  return html_text(url) + "#" + std::string(anchor);
}

void pager(std::string& out, const page_context& pc, const window_of_rows& w, std::size_t total,
           char key, std::string_view anchor) {
  if (w.pages <= 1) return;
  out += "<nav class=pager>";
  if (w.page > 1)
    out += "<a href=\"" + query_link(pc, key, w.page - 1, anchor) + "\">&lsaquo; Previous</a>";
  out +=
      "<span>" + number(w.from + 1) + "&ndash;" + number(w.to) + " of " + number(total) + "</span>";
  if (w.page < w.pages)
    out += "<a href=\"" + query_link(pc, key, w.page + 1, anchor) + "\">Next &rsaquo;</a>";
  out += "</nav>\n";
}

void section_head(std::string& out, std::string_view id, std::string_view title, std::size_t shown,
                  std::size_t all, std::string_view filter) {
  out += "<section id=" + std::string(id) + "><h2>" + std::string(title) + " <span class=count>";
  out += filter.empty() ? number(all) : number(shown) + " of " + number(all) + " match";
  out += "</span></h2>\n";
}

void pages_section(std::string& out, const page_context& pc) {
  collection& c = pc.c;
  std::vector<std::size_t> rows = matching(c.pages.size(), pc.q.filter, [&](std::size_t i) {
    const page_row& r = c.pages[i];
    std::string frags;
    for (const std::string& f : r.fragments) frags += f;
    const page_facts* f = known_facts(c, pc.facts, i);
    return (f != nullptr && matches(f->title, pc.q.filter)) ||
           matches(original_url(*r.page), pc.q.filter) || matches(r.page->filename, pc.q.filter) ||
           matches(frags, pc.q.filter);
  });
  section_head(out, "pages", "Pages", rows.size(), c.pages.size(), pc.q.filter);
  if (!pc.q.filter.empty()) {
    std::size_t unread = 0;
    for (std::size_t i = 0; i < c.pages.size(); ++i)
      unread += known_facts(c, pc.facts, i) == nullptr;
    if (unread > 0)
      out += "<p class=empty>The titles of " + number(unread) +
             " pages are still being read; for those the filter looks at the address and "
             "file name only.</p>\n";
  }
  if (rows.empty()) {
    out += "<p class=empty>" +
           std::string(c.pages.empty() ? "The collection holds no pages." : "No page matches.") +
           "</p></section>\n";
    return;
  }
  window_of_rows w = window_for(pc, rows.size(), rows_per_list, pc.q.pages_at);
  out +=
      "<table><colgroup><col class=t><col class=u><col class=f><col class=s></colgroup>"
      "<thead><tr><th>Title</th><th>Original address</th><th>File</th>"
      "<th class=num>Size</th></tr></thead><tbody>\n";
  for (std::size_t k = w.from; k < w.to; ++k) {
    const page_row& r = c.pages[rows[k]];
    const page_facts& f = facts_of(c, pc.facts, rows[k]);
    const std::string url = original_url(*r.page);
    std::string_view name = r.page->filename;
    out += "<tr data-filter=\"" + html_text(filter_text({f.title, url, name})) + "\">";
    out += "<td class=title><a href=\"" + pc.link(name) + "\">" +
           html_text(f.title.empty() ? name : std::string_view(f.title)) + "</a>";
    if (!r.fragments.empty()) {
      out += "<div class=frags>";
      for (const std::string& frag : r.fragments)
        out += "<a href=\"" + pc.link(name) + html_text(frag) + "\">" + html_text(frag) + "</a>";
      out += "</div>";
    }
    out += "</td><td class=url>" + html_text(url) + "</td><td><code>" + html_text(name) +
           "</code></td>";
    out += f.present ? "<td class=num>" + size_text(f.size) + "</td>"
                     : std::string("<td class=\"num gone\">missing</td>");
    out += "</tr>\n";
  }
  out += "</tbody></table>\n";
  pager(out, pc, w, rows.size(), 'p', "pages");
  out += "</section>\n";
}

void images_section(std::string& out, const page_context& pc) {
  collection& c = pc.c;
  std::vector<std::size_t> rows = matching(c.images.size(), pc.q.filter, [&](std::size_t i) {
    return matches(original_url(*c.images[i]), pc.q.filter) ||
           matches(c.images[i]->filename, pc.q.filter);
  });
  section_head(out, "images", "Images", rows.size(), c.images.size(), pc.q.filter);
  if (rows.empty()) {
    out += "<p class=empty>" +
           std::string(c.images.empty() ? "The collection holds no images." : "No image matches.") +
           "</p></section>\n";
    return;
  }
  window_of_rows w = window_for(pc, rows.size(), images_per_grid, pc.q.images_at);
  out += "<ul class=grid>\n";
  for (std::size_t k = w.from; k < w.to; ++k) {
    const entry& e = *c.images[rows[k]];
    const std::string url = original_url(e);
    out += "<li data-filter=\"" + html_text(filter_text({url, e.filename})) +
           "\"><a class=thumb href=\"" + pc.link(e.filename) + "\"><img src=\"" +
           pc.link(e.filename) + "\" alt=\"\" loading=lazy></a><div class=cap><code>" +
           html_text(e.filename) + "</code><span class=url title=\"" + html_text(url) + "\">" +
           html_text(url) + "</span></div></li>\n";
  }
  out += "</ul>\n";
  pager(out, pc, w, rows.size(), 'i', "images");
  out += "</section>\n";
}

// One of the report's name lists; a name the collection lists links to it.
void name_list(std::string& out, const page_context& pc, std::string_view title,
               const std::vector<std::string>& names, const std::vector<std::size_t>& rows,
               const window_of_rows& w) {
  out += "<div><h3>" + std::string(title) + " <span class=count>" + number(rows.size()) +
         "</span></h3>";
  if (rows.empty()) {
    out += "<p class=empty>None.</p></div>\n";
    return;
  }
  out += "<ul class=plain>\n";
  for (std::size_t k = w.from; k < w.to && k < rows.size(); ++k) {
    const std::string& name = names[rows[k]];
    const entry* e = listed_file(pc.c.store, name);
    std::string url = e ? original_url(*e) : std::string();
    out += "<li data-filter=\"" + html_text(filter_text({name, url})) + "\">";
    out += e ? "<a href=\"" + pc.link(e->filename) + "\"><code>" + html_text(name) + "</code></a>"
             : "<code>" + html_text(name) + "</code>";
    if (!url.empty()) out += " <span class=url>" + html_text(url) + "</span>";
    out += "</li>\n";
  }
  out += "</ul></div>\n";
}

void report_section(std::string& out, const page_context& pc) {
  const report_lists& rep = pc.c.report;
  out += "<section id=report><h2>Report <span class=count>tarnwick.rpt</span></h2>\n";
  if (!rep.present) {
    out +=
        "<p class=empty>No tarnwick.rpt in the current directory: run tarnwick-view where "
        "tarnwick runs to see its report here.</p></section>\n";
    return;
  }
  std::vector<std::size_t> missing =
      matching(rep.not_found.size(), pc.q.filter, [&](std::size_t i) {
        return matches(rep.not_found[i].url, pc.q.filter) ||
               matches(rep.not_found[i].page, pc.q.filter);
      });
  out += "<div id=missing><h3>Image links not found <span class=count>" + number(missing.size()) +
         "</span></h3>";
  if (rep.not_found_total > rep.not_found.size())
    out += "<p class=empty>The first " + number(rep.not_found.size()) + " of " +
           number(rep.not_found_total) + " records; tarnwick.rpt holds them all.</p>";
  if (missing.empty()) {
    out += "<p class=empty>None.</p>";
  } else {
    window_of_rows w = window_for(pc, missing.size(), rows_per_list, pc.q.missing_at);
    out +=
        "<table><colgroup><col class=u><col></colgroup>"
        "<thead><tr><th>Image address</th><th>On page</th></tr></thead><tbody>\n";
    for (std::size_t k = w.from; k < w.to; ++k) {
      const missing_image& m = rep.not_found[missing[k]];
      const entry* page = listed_file(pc.c.store, m.page);
      out += "<tr data-filter=\"" + html_text(filter_text({m.url, m.page})) + "\"><td class=url>" +
             html_text(m.url) + "</td><td>";
      out += page ? "<a href=\"" + pc.link(page->filename) + "\"><code>" + html_text(m.page) +
                        "</code></a>"
                  : "<code>" + html_text(m.page) + "</code>";
      out += "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    pager(out, pc, w, missing.size(), 'm', "missing");
  }
  out += "</div>\n";

  auto orphan_rows = [&](const std::vector<std::string>& names) {
    return matching(names.size(), pc.q.filter, [&](std::size_t i) {
      const entry* e = listed_file(pc.c.store, names[i]);
      return matches(names[i], pc.q.filter) || (e && matches(original_url(*e), pc.q.filter));
    });
  };
  std::vector<std::size_t> oi = orphan_rows(rep.orphan_images);
  std::vector<std::size_t> op = orphan_rows(rep.orphan_pages);
  // The two orphan lists page together: one page shows the same stretch of each.
  window_of_rows w = window_for(pc, std::max(oi.size(), op.size()), rows_per_list, pc.q.orphans_at);
  out += "<div id=orphans class=cols>\n";
  name_list(out, pc, "Orphaned images", rep.orphan_images, oi, w);
  name_list(out, pc, "Orphaned pages", rep.orphan_pages, op, w);
  out += "</div>\n";
  pager(out, pc, w, std::max(oi.size(), op.size()), 'o', "orphans");
  out += "</section>\n";
}

}  // namespace

bool matches(std::string_view text, std::string_view filter) {
  if (filter.empty()) return true;
  if (filter.size() > text.size()) return false;
  auto lower = [](char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  };
  return std::search(text.begin(), text.end(), filter.begin(), filter.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string html_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(bytes[i]);
    switch (ch) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    if (ch < 0x20 && ch != '\t' && ch != '\n') {
      out += ' ';  // control bytes have no place in the text
      continue;
    }
    if (ch < 0x80) {
      out += static_cast<char>(ch);
      continue;
    }
    // A well-formed UTF-8 sequence stays; any other byte is ISO-8859-1.
    std::size_t len = ch >= 0xF0 && ch < 0xF5   ? 4
                      : ch >= 0xE0              ? 3
                      : ch >= 0xC2 && ch < 0xE0 ? 2
                                                : 0;
    if (ch >= 0xF5) len = 0;
    bool utf8 = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; utf8 && k < len; ++k)
      utf8 = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (utf8) {
      out.append(bytes.substr(i, len));
      i += len - 1;
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

std::string render_start_page(collection& c, facts_cache& facts, const start_query& q,
                              page_mode mode) {
  page_context pc{c, facts, q, mode};
  std::string out;
  out.reserve(64 * 1024);
  out +=
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\">"
      "<title>tarnwick collection</title><style>";
  out += style_sheet;
  out += "</style></head>\n<body data-served=\"" + std::string(pc.served() ? "1" : "0") + "\">\n";
  out += "<header><div class=wrap><h1>tarnwick collection</h1><p class=where>" +
         html_text(c.host_dir) + " &middot; " + number(c.pages.size()) + " pages &middot; " +
         number(c.images.size()) + " images</p>\n";
  out += "<form class=filter role=search method=get action=\"" +
         std::string(pc.served() ? "/" : "") +
         "\"><input id=q type=search name=q autocomplete=off placeholder=\"Filter by title, "
         "address or file name\" value=\"" +
         html_text(q.filter) + "\">";
  if (pc.served()) out += "<button type=submit>Filter</button>";
  out +=
      "</form>\n<nav class=toc><a href=\"#pages\">Pages</a><a href=\"#images\">Images</a>"
      "<a href=\"#report\">Report</a></nav></div></header>\n";
  out += "<main id=lists class=wrap>\n";
  pages_section(out, pc);
  images_section(out, pc);
  report_section(out, pc);
  out += "</main>\n<script>";
  out += filter_script;
  out += "</script>\n</body></html>\n";
  return out;
}

}  // namespace tarnwick::view
