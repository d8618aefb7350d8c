#include "view/start_page.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/dos_path.h"
#include "view/case_fold.h"
#include "view/start_assets.h"

namespace tarnwick::view {

namespace {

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

struct page_context {
  const collection& c;
  facts_cache& facts;
  const start_query& q;
  page_mode mode;
  std::string filter;  // the query, folded
  bool served() const { return mode == page_mode::served; }
  std::string link(std::string_view name) const {
    std::string out = served() ? "/" : "";
    out += html_text(name);  // not "/" + std::string&&: GCC 12's -Wrestrict bug again
    return out;
  }
  bool hit(std::string_view key) const { return key.find(filter) != std::string_view::npos; }
};

// The rows of one list that match the filter: their positions.
std::vector<std::size_t> matching(std::size_t count, const page_context& pc,
                                  const std::function<bool(std::size_t)>& hit) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < count; ++i)
    if (pc.filter.empty() || hit(i)) rows.push_back(i);
  return rows;
}

// The part of `rows` one page of the list shows, and the pager under it.
struct window_of_rows {
  std::size_t from = 0, to = 0, page = 1, pages = 1;
};

window_of_rows window_for(std::size_t total, std::size_t per, std::size_t asked) {
  window_of_rows w;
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

// The pager under a list. Served, its links ask the server; exported, the
// script fills it.
void pager(std::string& out, const page_context& pc, const window_of_rows& w, std::size_t total,
           char key, std::string_view anchor, std::string_view list) {
  if (!pc.served()) {
    out += "<nav class=pager aria-label=\"Pages of the list\" data-pager=" + std::string(list) +
           "></nav>\n";
    return;
  }
  if (w.pages <= 1) return;
  out += "<nav class=pager aria-label=\"Pages of the list\">";
  if (w.page > 1)
    out += "<a href=\"" + query_link(pc, key, w.page - 1, anchor) + "\">&lsaquo; Previous</a>";
  out +=
      "<span>" + number(w.from + 1) + "&ndash;" + number(w.to) + " of " + number(total) + "</span>";
  if (w.page < w.pages)
    out += "<a href=\"" + query_link(pc, key, w.page + 1, anchor) + "\">Next &rsaquo;</a>";
  out += "</nav>\n";
}

// The attributes an exported list's container carries for the script.
std::string list_attributes(const page_context& pc, std::string_view list, std::size_t total,
                            std::size_t per) {
  if (pc.served()) return {};
  return " data-list=" + std::string(list) + " data-total=" + std::to_string(total) +
         " data-per=" + std::to_string(per) +
         " data-file-rows=" + std::to_string(export_rows_per_file);
}

// "No page matches." for the script to show in an exported copy.
std::string no_match_line(const page_context& pc, std::string_view list, std::string_view text) {
  if (pc.served()) return {};
  return "<p class=empty data-empty=" + std::string(list) + " hidden>" + std::string(text) +
         "</p>\n";
}

std::string count_text(std::size_t shown, std::size_t all, std::string_view filter) {
  return filter.empty() ? number(all) : number(shown) + " of " + number(all) + " match";
}

void section_head(std::string& out, std::string_view id, std::string_view title, std::size_t shown,
                  std::size_t all, std::string_view filter) {
  out += "<section id=" + std::string(id) + "><h2>" + std::string(title) +
         " <span class=count data-count=" + std::string(id) + ">" + count_text(shown, all, filter) +
         "</span></h2>\n";
}

// What the filter looks in for a page row, folded; the title only once read.
std::string page_key(const page_context& pc, std::size_t i, const page_facts* f) {
  std::string key = pc.c.pages[i].key;
  if (f != nullptr && !f->title_key.empty()) key.append(" ").append(f->title_key);
  return key;
}

std::string page_row_html(const page_context& pc, std::size_t i) {
  const page_row& r = pc.c.pages[i];
  const page_facts& f = facts_of(pc.c, pc.facts, i);
  const std::string url = original_url(*r.page);
  std::string_view name = r.page->filename;
  std::string out = "<tr data-filter=\"" + html_text(page_key(pc, i, &f)) + "\">";
  out += "<td class=title><a href=\"" + pc.link(name) + "\">" +
         html_text(f.title.empty() ? name : std::string_view(f.title)) + "</a>";
  if (!r.fragments.empty()) {
    out += "<div class=frags>";
    for (const std::string& frag : r.fragments)
      out += "<a href=\"" + pc.link(name) + html_text(frag) + "\">" + html_text(frag) + "</a>";
    out += "</div>";
  }
  out +=
      "</td><td class=url>" + html_text(url) + "</td><td><code>" + html_text(name) + "</code></td>";
  out += f.present ? "<td class=num>" + size_text(f.size) + "</td>"
                   : std::string("<td class=\"num gone\">missing</td>");
  out += "</tr>\n";
  return out;
}

std::string image_row_html(const page_context& pc, std::size_t i) {
  const entry& e = *pc.c.images[i];
  const std::string url = original_url(e);
  // The thumbnail link's name for a screen reader: the image has no text.
  const std::string label = "Image " + std::string(e.filename) + (url.empty() ? "" : ", " + url);
  return "<li data-filter=\"" + html_text(pc.c.image_keys[i]) + "\"><a class=thumb href=\"" +
         pc.link(e.filename) + "\" aria-label=\"" + html_text(label) + "\"><img src=\"" +
         pc.link(e.filename) + "\" alt=\"\" loading=lazy></a><div class=cap><code>" +
         html_text(e.filename) + "</code><span class=url title=\"" + html_text(url) + "\">" +
         html_text(url) + "</span></div></li>\n";
}

std::string missing_key(const missing_image& m) { return fold_text(m.url + " " + m.page); }

std::string missing_row_html(const page_context& pc, std::size_t i) {
  const missing_image& m = pc.c.report.not_found[i];
  const entry* page = listed_file(pc.c, m.page);
  std::string out = "<tr data-filter=\"" + html_text(missing_key(m)) + "\"><td class=url>" +
                    html_text(m.url) + "</td><td>";
  out += page ? "<a href=\"" + pc.link(page->filename) + "\"><code>" + html_text(m.page) +
                    "</code></a>"
              : "<code>" + html_text(m.page) + "</code>";
  out += "</td></tr>\n";
  return out;
}

std::string name_key(const collection& c, const std::string& name) {
  const entry* e = listed_file(c, name);
  return fold_text(e ? name + " " + original_url(*e) : name);
}

std::string name_row_html(const page_context& pc, const std::string& name) {
  const entry* e = listed_file(pc.c, name);
  std::string url = e ? original_url(*e) : std::string();
  std::string out = "<li data-filter=\"" + html_text(name_key(pc.c, name)) + "\">";
  out += e ? "<a href=\"" + pc.link(e->filename) + "\"><code>" + html_text(name) + "</code></a>"
           : "<code>" + html_text(name) + "</code>";
  if (!url.empty()) out += " <span class=url>" + html_text(url) + "</span>";
  out += "</li>\n";
  return out;
}

void pages_section(std::string& out, const page_context& pc) {
  const collection& c = pc.c;
  std::vector<std::size_t> rows = matching(c.pages.size(), pc, [&](std::size_t i) {
    if (pc.hit(c.pages[i].key)) return true;
    const page_facts* f = known_facts(c, pc.facts, i);
    return f != nullptr && pc.hit(f->title_key);
  });
  section_head(out, "pages", "Pages", rows.size(), c.pages.size(), pc.q.filter);
  if (!pc.q.filter.empty()) {
    const std::size_t unread = c.pages.size() - std::min(c.pages.size(), known_rows(pc.facts));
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
  window_of_rows w = window_for(rows.size(), rows_per_list, pc.q.pages_at);
  out += no_match_line(pc, "pages", "No page matches.");
  out +=
      "<table><colgroup><col class=t><col class=u><col class=f><col class=s></colgroup>"
      "<thead><tr><th>Title</th><th>Original address</th><th>File</th>"
      "<th class=num>Size</th></tr></thead><tbody" +
      list_attributes(pc, "pages", rows.size(), rows_per_list) + ">\n";
  for (std::size_t k = w.from; k < w.to; ++k) out += page_row_html(pc, rows[k]);
  out += "</tbody></table>\n";
  pager(out, pc, w, rows.size(), 'p', "pages", "pages");
  out += "</section>\n";
}

void images_section(std::string& out, const page_context& pc) {
  const collection& c = pc.c;
  std::vector<std::size_t> rows =
      matching(c.images.size(), pc, [&](std::size_t i) { return pc.hit(c.image_keys[i]); });
  section_head(out, "images", "Images", rows.size(), c.images.size(), pc.q.filter);
  if (rows.empty()) {
    out += "<p class=empty>" +
           std::string(c.images.empty() ? "The collection holds no images." : "No image matches.") +
           "</p></section>\n";
    return;
  }
  window_of_rows w = window_for(rows.size(), images_per_grid, pc.q.images_at);
  out += no_match_line(pc, "images", "No image matches.");
  out += "<ul class=grid" + list_attributes(pc, "images", rows.size(), images_per_grid) + ">\n";
  for (std::size_t k = w.from; k < w.to; ++k) out += image_row_html(pc, rows[k]);
  out += "</ul>\n";
  pager(out, pc, w, rows.size(), 'i', "images", "images");
  out += "</section>\n";
}

// One of the report's name lists; a name the collection lists links to it.
void name_list(std::string& out, const page_context& pc, std::string_view title,
               std::string_view list, const std::vector<std::string>& names,
               const std::vector<std::size_t>& rows, const window_of_rows& w) {
  out += "<div><h3>" + std::string(title) + " <span class=count data-count=" + std::string(list) +
         ">" + number(rows.size()) + "</span></h3>";
  if (rows.empty()) {
    out += "<p class=empty>None.</p></div>\n";
    return;
  }
  out += no_match_line(pc, list, "None matches.");
  out += "<ul class=plain" + list_attributes(pc, list, rows.size(), rows_per_list) + ">\n";
  for (std::size_t k = w.from; k < w.to && k < rows.size(); ++k)
    out += name_row_html(pc, names[rows[k]]);
  out += "</ul>\n";
  if (!pc.served()) pager(out, pc, w, rows.size(), 'o', "orphans", list);
  out += "</div>\n";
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
  std::vector<std::size_t> missing = matching(rep.not_found.size(), pc, [&](std::size_t i) {
    return pc.hit(missing_key(rep.not_found[i]));
  });
  out += "<div id=missing><h3>Image links not found <span class=count data-count=missing>" +
         number(missing.size()) + "</span></h3>";
  if (rep.not_found_total > rep.not_found.size())
    out += "<p class=empty>The first " + number(rep.not_found.size()) + " of " +
           number(rep.not_found_total) + " records; tarnwick.rpt holds them all.</p>";
  if (missing.empty()) {
    out += "<p class=empty>None.</p>";
  } else {
    window_of_rows w = window_for(missing.size(), rows_per_list, pc.q.missing_at);
    out += no_match_line(pc, "missing", "None matches.");
    out +=
        "<table><colgroup><col class=u><col></colgroup>"
        "<thead><tr><th>Image address</th><th>On page</th></tr></thead><tbody" +
        list_attributes(pc, "missing", missing.size(), rows_per_list) + ">\n";
    for (std::size_t k = w.from; k < w.to; ++k) out += missing_row_html(pc, missing[k]);
    out += "</tbody></table>\n";
    pager(out, pc, w, missing.size(), 'm', "missing", "missing");
  }
  out += "</div>\n";

  auto orphan_rows = [&](const std::vector<std::string>& names) {
    return matching(names.size(), pc,
                    [&](std::size_t i) { return pc.hit(name_key(pc.c, names[i])); });
  };
  std::vector<std::size_t> oi = orphan_rows(rep.orphan_images);
  std::vector<std::size_t> op = orphan_rows(rep.orphan_pages);
  // Served, the two orphan lists page together: one page shows the same
  // stretch of each. Exported, the script pages each on its own.
  window_of_rows w = window_for(std::max(oi.size(), op.size()), rows_per_list, pc.q.orphans_at);
  out += "<div id=orphans class=cols>\n";
  name_list(out, pc, "Orphaned images", "orphan-images", rep.orphan_images, oi,
            pc.served() ? w : window_for(oi.size(), rows_per_list, 1));
  name_list(out, pc, "Orphaned pages", "orphan-pages", rep.orphan_pages, op,
            pc.served() ? w : window_for(op.size(), rows_per_list, 1));
  out += "</div>\n";
  if (pc.served()) pager(out, pc, w, std::max(oi.size(), op.size()), 'o', "orphans", "orphans");
  out += "</section>\n";
}

// One data file: a call of tarnwickRows with rows [key, html] from..to.
std::string data_file(std::string_view list, std::size_t number_of_file,
                      const std::function<std::string(std::size_t)>& key,
                      const std::function<std::string(std::size_t)>& html, std::size_t from,
                      std::size_t to) {
  // Appended piece by piece: "x" + std::string&& is where GCC 12 warns of
  // an overlap that cannot happen (-Wrestrict, its bug 105651).
  std::string out = "tarnwickRows(";
  out += js_string(list);
  out += ',';
  out += std::to_string(number_of_file);
  out += ",[\n";
  for (std::size_t i = from; i < to; ++i) {
    out += '[';
    out += js_string(key(i));
    out += ',';
    out += js_string(html(i));
    out += ']';
    out += i + 1 < to ? ",\n" : "\n";
  }
  out += "]);\n";
  return out;
}

bool write_list_data(std::string_view list, std::size_t count,
                     const std::function<std::string(std::size_t)>& key,
                     const std::function<std::string(std::size_t)>& html,
                     const std::function<bool(const std::string&, const std::string&)>& put) {
  for (std::size_t from = 0, n = 1; from < count; from += export_rows_per_file, ++n) {
    const std::size_t to = std::min(count, from + export_rows_per_file);
    if (!put(std::string(list) + "-" + std::to_string(n) + ".js",
             data_file(list, n, key, html, from, to)))
      return false;
  }
  return true;
}

}  // namespace

bool matches(std::string_view text, std::string_view filter) {
  return fold_text(text).find(fold_text(filter)) != std::string::npos;
}

std::string collection_name(std::string_view host_dir) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= host_dir.size();) {
    std::size_t end = host_dir.find('/', at);
    if (end == std::string_view::npos) end = host_dir.size();
    std::string_view part = host_dir.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  return parts.empty() ? std::string("/") : std::string(parts.back());
}

std::string_view start_page_style() { return assets::style_sheet; }

const std::string& start_page_script() {
  static const std::string script = fold_table_script() + std::string(assets::script);
  return script;
}

std::string render_start_page(const collection& c, facts_cache& facts, const start_query& q,
                              page_mode mode) {
  page_context pc{c, facts, q, mode, fold_text(q.filter)};
  std::string out;
  out.reserve(64 * 1024);
  out +=
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=utf-8>"
      "<meta name=viewport content=\"width=device-width,initial-scale=1\">" +
      (pc.served() ? std::string()
                   : "<meta http-equiv=Content-Security-Policy content=\"" +
                         std::string(export_page_policy) + "\">") +
      "<title>tarnwick collection</title><link rel=stylesheet href=\"" +
      html_text(pc.served() ? style_sheet_path : style_sheet_file) + "\"><script defer src=\"" +
      html_text(pc.served() ? script_path : script_file) + "\"></script></head>\n";
  out += "<body data-served=\"" + std::string(pc.served() ? "1" : "0") + "\">\n";
  // An exported copy names the collection only: where it was exported
  // from is nobody's business where the copy is read.
  const std::string where = pc.served() ? c.host_dir : collection_name(c.host_dir);
  out += "<header><div class=wrap><h1>tarnwick collection</h1><p class=where>" + html_text(where) +
         " &middot; " + number(c.pages.size()) + " pages &middot; " + number(c.images.size()) +
         " images</p>\n";
  out += "<form class=filter role=search method=get action=\"" +
         std::string(pc.served() ? "/" : "") +
         "\"><label for=q>Filter</label><input id=q type=search name=q autocomplete=off "
         "placeholder=\"Title, address or file name\" value=\"" +
         html_text(q.filter) + "\">";
  if (pc.served()) out += "<button type=submit>Filter</button>";
  out +=
      "</form>\n<nav class=toc aria-label=\"Sections\"><a href=\"#pages\">Pages</a>"
      "<a href=\"#images\">Images</a><a href=\"#report\">Report</a></nav></div></header>\n";
  out += "<main id=lists class=wrap>\n";
  pages_section(out, pc);
  images_section(out, pc);
  report_section(out, pc);
  out += "</main>\n</body></html>\n";
  return out;
}

bool start_page_lasts(const collection& c, const facts_cache& facts, const start_query& q) {
  return q.filter.empty() || known_rows(facts) >= c.pages.size();
}

bool write_start_page_data(const collection& c, facts_cache& facts,
                           const std::function<bool(const std::string&, const std::string&)>& put) {
  start_query q;
  page_context pc{c, facts, q, page_mode::exported, {}};
  const report_lists& rep = c.report;
  return write_list_data(
             "pages", c.pages.size(),
             [&](std::size_t i) { return page_key(pc, i, &facts_of(c, facts, i)); },
             [&](std::size_t i) { return page_row_html(pc, i); }, put) &&
         write_list_data(
             "images", c.images.size(), [&](std::size_t i) { return c.image_keys[i]; },
             [&](std::size_t i) { return image_row_html(pc, i); }, put) &&
         write_list_data(
             "missing", rep.not_found.size(),
             [&](std::size_t i) { return missing_key(rep.not_found[i]); },
             [&](std::size_t i) { return missing_row_html(pc, i); }, put) &&
         write_list_data(
             "orphan-images", rep.orphan_images.size(),
             [&](std::size_t i) { return name_key(c, rep.orphan_images[i]); },
             [&](std::size_t i) { return name_row_html(pc, rep.orphan_images[i]); }, put) &&
         write_list_data(
             "orphan-pages", rep.orphan_pages.size(),
             [&](std::size_t i) { return name_key(c, rep.orphan_pages[i]); },
             [&](std::size_t i) { return name_row_html(pc, rep.orphan_pages[i]); }, put);
}

}  // namespace tarnwick::view
