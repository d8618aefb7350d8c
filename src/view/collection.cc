#include "view/collection.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "run/config.h"
#include "store/collection.h"
#include "view/case_fold.h"

namespace tarnwick::view {

namespace {

constexpr std::string_view report_name = "tarnwick.rpt";

// The program's readers talk to standard output and standard error; the
// viewer keeps their lines and says only what matters in its own words.
struct quiet_host {
  text_screen screen;
  std::string said, warned;
  out_file out{string_sink(said)};
  out_file err{string_sink(warned)};
  platform host;
  explicit quiet_host(file_system& fs) : host{fs, screen, out, err} {}
};

// The first warning the readers gave, without the program's name.
std::string first_warning(const std::string& warned) {
  std::string line = warned.substr(0, warned.find('\n'));
  constexpr std::string_view own_name = "tarnwick: ";
  if (line.compare(0, own_name.size(), own_name) == 0) line.erase(0, own_name.size());
  return line;
}

bool servable_name(std::string_view name) {
  return is_plain_dos_name(name) && !is_device_name(name);
}

}  // namespace

bool usable_entry(const entry& e) {
  return servable_name(e.filename) && !(e.site.empty() && e.page.empty() && e.name.empty());
}

namespace {

// Index lines that give no file: a name that is no plain 8.3 name or no
// address at all (binary garbage, a line from something else), and a last
// line cut off before its line end, which the reader does not load.
std::size_t passed_over(const collection& c) {
  std::size_t n = 0;
  for (const entry* list : {c.store.first_page, c.store.first_image})
    for (const entry* e = list; e != nullptr; e = e->next) n += !usable_entry(*e);
  for (std::size_t k = 0; k < 2 && k < c.watched.host_paths.size(); ++k) {
    std::optional<random_file> f = open_random(c.watched.host_paths[k]);
    char last = '\n';
    if (f && f->size > 0 && read_at(*f, f->size - 1, &last, 1) == 1 && last != '\n' && last != '\r')
      ++n;
  }
  return n;
}

}  // namespace

std::vector<page_row> fold_pages(entry_store& st) {
  std::unordered_set<std::string> image_names;
  for (const entry* e = st.first_image; e != nullptr; e = e->next)
    image_names.insert(fold_case(e->filename));
  std::unordered_map<std::string_view, std::size_t> row_of;    // by exact name
  std::unordered_map<std::string, std::size_t> folded_row_of;  // by folded name, the first
  std::vector<page_row> rows;
  for (const entry* e = st.first_page; e != nullptr; e = e->next) {
    std::string key = fold_case(e->filename);
    if (image_names.count(key) != 0 || !usable_entry(*e)) continue;
    // A fragment entry whose extension was empty comes back from the index
    // with its fragment in the extension's place.
    std::string_view fragment = !e->ref.empty()                           ? e->ref
                                : (!e->extn.empty() && e->extn[0] == '#') ? e->extn
                                                                          : std::string_view{};
    auto exact = row_of.find(e->filename);
    std::size_t at = 0;
    if (exact != row_of.end()) {
      at = exact->second;
    } else if (auto folded = folded_row_of.find(key);
               !fragment.empty() && folded != folded_row_of.end()) {
      at = folded->second;
    } else {
      row_of.emplace(e->filename, rows.size());
      folded_row_of.try_emplace(key, rows.size());
      rows.push_back({e, {}, {}});
      continue;
    }
    if (fragment.empty()) continue;
    std::vector<std::string>& list = rows[at].fragments;
    if (std::find(list.begin(), list.end(), fragment) == list.end()) list.emplace_back(fragment);
  }
  return rows;
}

std::vector<std::string> orphaned_page_rows(const collection& c) {
  std::unordered_map<std::string, std::size_t> entries;
  for (const entry* e = c.store.first_page; e != nullptr; e = e->next)
    ++entries[fold_case(e->filename)];
  std::unordered_set<std::string> image_names;
  for (const entry* e = c.store.first_image; e != nullptr; e = e->next)
    image_names.insert(fold_case(e->filename));
  std::vector<std::string> rows;
  for (const std::string& name : c.report.orphan_pages) {
    const std::string key = fold_case(name);
    if (image_names.count(key) != 0) continue;
    auto listed = entries.find(key);
    auto lines = c.report.orphan_page_lines.find(key);
    const std::size_t unreached = lines == c.report.orphan_page_lines.end() ? 1 : lines->second;
    // Every entry of the page unreached (or the page no longer listed).
    if (listed == entries.end() || unreached >= listed->second) rows.push_back(name);
  }
  return rows;
}

void index_collection(collection& c) {
  c.pages = fold_pages(c.store);
  c.images.clear();
  c.image_keys.clear();
  c.exact_names.clear();
  for (page_row& r : c.pages) {
    std::string text = original_url(*r.page);
    text.append(" ").append(r.page->filename);
    for (const std::string& f : r.fragments) text.append(" ").append(f);
    r.key = fold_text(text);
  }
  for (const entry* e = c.store.first_page; e != nullptr; e = e->next)
    if (usable_entry(*e)) c.exact_names.try_emplace(e->filename, listed_name{e, true});
  std::unordered_set<std::string_view> seen;
  for (const entry* e = c.store.first_image; e != nullptr; e = e->next) {
    if (!usable_entry(*e)) continue;
    c.exact_names.try_emplace(e->filename, listed_name{e, false});
    if (!seen.insert(e->filename).second) continue;
    c.images.push_back(e);
    c.image_keys.push_back(fold_text(original_url(*e) + " " + std::string(e->filename)));
  }
  c.report.orphan_pages = orphaned_page_rows(c);
}

namespace {

// The index paths and the collection's directory: DIR itself, or the
// output directory that tarnwick.cfg names.
outcome<paths> locate(const std::optional<std::string>& dir, collection& c, quiet_host& q) {
  paths where;
  if (dir) {
    where.pageindex = std::string(page_index_name);
    where.imageindex = std::string(image_index_name);
    c.watched.host_paths = {c.host_dir + "/" + std::string(page_index_name),
                            c.host_dir + "/" + std::string(image_index_name)};
    return where;
  }
  outcome<paths> config = read_config(q.host);
  if (!config)
    return status::failure(
        config.error().message() +
        " (run tarnwick-view where tarnwick runs, or give the collection's directory)");
  where = std::move(*config);
  c.pagedir = where.pagedir;
  c.host_dir = absolute_host_path(host_path(c.pagedir, process_env));
  c.watched.host_paths = {absolute_host_path(host_path(where.pageindex, process_env)),
                          absolute_host_path(host_path(where.imageindex, process_env))};
  return where;
}

}  // namespace

std::vector<file_stamp> current_stamps(const watched_files& w) {
  std::vector<file_stamp> stamps;
  for (const std::string& path : w.host_paths) stamps.push_back(host_file_stamp(path));
  return stamps;
}

outcome<std::unique_ptr<collection>> load_collection(const std::optional<std::string>& dir) {
  auto c = std::make_unique<collection>();
  if (dir) {
    // A relative DOS path is taken from the directory itself.
    c->host_dir = absolute_host_path(*dir);
    const host_dir_state state = host_directory_state(c->host_dir);
    if (state == host_dir_state::missing || state == host_dir_state::not_a_directory)
      return status::failure(*dir + ": no such directory");
    c->files->fs = make_host_fs_at(c->host_dir);
  } else {
    c->files->fs = make_host_fs();
  }
  quiet_host q(*c->files->fs);
  outcome<paths> where = locate(dir, *c, q);
  if (!where) return where.error();
  c->watched.host_paths.push_back(absolute_host_path(std::string(report_name)));
  // Taken before the files are read: a change while they are read is seen
  // at the next look.
  c->watched.stamps = current_stamps(c->watched);
  if (!c->files->fs->can_open(where->pageindex))
    return status::failure(c->host_dir + ": no " + std::string(page_index_name) +
                           " here; this is not a collection that tarnwick made");
  outcome<tarnwick::collection> opened = open_collection(q.host, std::move(*where));
  if (!opened) return opened.error();
  c->store = std::move(opened->entries);
  std::string& warning = c->load_warning;
  q.err.flush();
  if (!q.warned.empty()) warning = first_warning(q.warned);  // the load went on

  std::unique_ptr<file_system> cwd_fs = make_host_fs();
  in_file rpt = open_in(*cwd_fs, std::string(report_name));
  if (rpt.is_open()) c->report = read_report(rpt);
  index_collection(*c);
  c->lines_passed_over = passed_over(*c);
  if (c->lines_passed_over > 0)
    warning += (warning.empty() ? "" : "; ") + std::string(page_index_name) + ", " +
               std::string(image_index_name) + ": " + std::to_string(c->lines_passed_over) +
               (c->lines_passed_over == 1 ? " line" : " lines") +
               " passed over (cut short, or not a line tarnwick writes)";
  return c;
}

report_lists read_report(in_file& in) {
  report_lists rep;
  rep.present = true;
  enum class section { records, images, pages } at = section::records;
  constexpr std::size_t longest_line = 64 * 1024;  // a longer one is cut
  std::string line;
  // The orphan sections name a fragment entry under its page's name, so a
  // page can stand there many times; each name is shown once.
  std::unordered_set<std::string> named;
  auto once = [&](std::vector<std::string>& list) {
    if (named.insert(std::string(1, at == section::images ? 'i' : 'p') + fold_case(line)).second)
      list.push_back(line);
  };
  auto take = [&] {
    if (line == "orphaned images") {
      at = section::images;
    } else if (line == "orphaned pages") {
      at = section::pages;
    } else if (!line.empty()) {
      if (at == section::images) {
        once(rep.orphan_images);
      } else if (at == section::pages) {
        once(rep.orphan_pages);
        ++rep.orphan_page_lines[fold_case(line)];
      } else {
        static constexpr std::string_view marker = " not found(";
        std::size_t m = line.rfind(marker);
        if (m != std::string::npos && line.back() == ')') {
          std::size_t from = m + marker.size();
          if (rep.not_found.size() < max_report_records)
            rep.not_found.push_back({line.substr(0, m), line.substr(from, line.size() - 1 - from)});
          ++rep.not_found_total;
        }
      }
    }
    line.clear();
  };
  for (int ch; (ch = in.get()) != in_file::eof;) {
    if (ch == '\n' || ch == '\r') {
      take();
    } else if (line.size() < longest_line) {
      line += static_cast<char>(ch);
    }
  }
  take();
  return rep;
}

const entry* listed_file(const collection& c, std::string_view name) {
  if (!servable_name(name)) return nullptr;
  if (auto exact = c.exact_names.find(name); exact != c.exact_names.end())
    return exact->second.file;
  if (const entry* e = find_by_filename(c.store, c.store.first_page, name)) return e;
  return find_by_filename(c.store, c.store.first_image, name);
}

const entry* requested_file(const collection& c, std::string_view decoded_path,
                            std::string_view raw_target) {
  std::string_view raw_path = raw_target.substr(0, raw_target.find('?'));
  if (decoded_path.size() < 2 || decoded_path[0] != '/') return nullptr;
  if (raw_path != decoded_path) return nullptr;  // an escape of any kind
  return listed_file(c, decoded_path.substr(1));
}

bool is_page(const collection& c, const entry& e) {
  if (auto exact = c.exact_names.find(e.filename); exact != c.exact_names.end())
    return exact->second.page;
  return find_by_filename(c.store, c.store.first_page, e.filename) != nullptr;
}

std::string original_url(const entry& e) {
  std::string url;
  url.append(e.site).append(e.page).append(e.name).append(e.extn).append(e.ref);
  return url;
}

opened_file open_listed(const collection& c, const entry& e) {
  // An index is a text file anyone may have edited: a name in it that is
  // no plain file name must not lead out of the directory.
  if (!servable_name(e.filename)) return {};
  std::lock_guard<std::mutex> hold(c.files->lock);
  return c.files->fs->open_read_unlinked(c.pagedir + std::string(e.filename));
}

}  // namespace tarnwick::view
