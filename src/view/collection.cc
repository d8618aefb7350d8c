#include "view/collection.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/dos_path.h"
#include "platform/host_dir.h"
#include "platform/posix_fs.h"
#include "run/config.h"
#include "run/run.h"
#include "store/index_files.h"

namespace tarnwick::view {

namespace {

// The program's readers talk to standard output and standard error; the
// viewer keeps their lines and says only what matters in its own words.
struct quiet_run {
  text_screen screen;
  std::string said, warned;
  out_file out{string_sink(said)};
  out_file err{string_sink(warned)};
  run r;
  explicit quiet_run(file_system& fs) : r(platform{fs, screen, out, err}) {}

  // The first line the program said, without its line end.
  std::string first_said() {
    out.flush();
    return said.substr(0, said.find('\n'));
  }
};

// The first warning the readers gave, without the program's name.
std::string first_warning(const std::string& warned) {
  std::string line = warned.substr(0, warned.find('\n'));
  constexpr std::string_view own_name = "tarnwick: ";
  if (line.compare(0, own_name.size(), own_name) == 0) line.erase(0, own_name.size());
  return line;
}

// False when an index exists but cannot be read: the readers said why.
bool load_indexes(run& r, collection& c) {
  if (read_pages(r.os, r.path, r.store) == flow::stop ||
      read_images(r.os, r.path, r.store) == flow::stop)
    return false;
  c.store = std::move(r.store);
  std::unordered_set<std::string> seen;
  for (entry* e = c.store.ilist; e != nullptr; e = e->next)
    if (seen.insert(fold_case(e->filename)).second) c.images.push_back(e);
  c.pages = fold_pages(c.store);
  return true;
}

}  // namespace

std::vector<page_row> fold_pages(entry_store& st) {
  std::unordered_set<std::string> image_names;
  for (const entry* e = st.ilist; e != nullptr; e = e->next)
    image_names.insert(fold_case(e->filename));
  std::unordered_map<std::string, std::size_t> row_of;
  std::vector<page_row> rows;
  for (const entry* e = st.plist; e != nullptr; e = e->next) {
    std::string key = fold_case(e->filename);
    if (image_names.count(key) != 0) continue;
    auto [at, fresh] = row_of.try_emplace(key, rows.size());
    if (fresh) {
      rows.push_back({e, {}});
      continue;
    }
    // A fragment entry whose extension was empty comes back from the index
    // with its fragment in the extension's place.
    std::string_view fragment = !e->ref.empty()                           ? e->ref
                                : (!e->extn.empty() && e->extn[0] == '#') ? e->extn
                                                                          : std::string_view{};
    if (fragment.empty()) continue;
    std::vector<std::string>& list = rows[at->second].fragments;
    if (std::find(list.begin(), list.end(), fragment) == list.end()) list.emplace_back(fragment);
  }
  return rows;
}

namespace {

// Sets the index paths and the collection's directory: DIR itself, or the
// output directory that tarnwick.cfg names. False, with `error`, when the
// configuration cannot be read.
bool locate(const std::optional<std::string>& dir, collection& c, quiet_run& q,
            std::string& error) {
  if (dir) {
    q.r.path.pageindex = std::string(page_index_name);
    q.r.path.imageindex = std::string(image_index_name);
    return true;
  }
  if (read_config(q.r) == flow::stop) {
    error = q.first_said() +
            " (run tarnwick-view where tarnwick runs, or give the collection's directory)";
    return false;
  }
  c.pagedir = q.r.path.pagedir;
  c.host_dir = absolute_host_path(host_path(c.pagedir, process_env));
  return true;
}

}  // namespace

std::unique_ptr<collection> load_collection(const std::optional<std::string>& dir,
                                            std::string& error) {
  auto c = std::make_unique<collection>();
  if (dir) {
    // A relative DOS path is taken from the directory itself.
    c->host_dir = absolute_host_path(*dir);
    const host_dir_state state = host_directory_state(c->host_dir);
    if (state == host_dir_state::missing || state == host_dir_state::not_a_directory) {
      error = *dir + ": no such directory";
      return nullptr;
    }
    c->fs = make_posix_fs(process_env, c->host_dir);
  } else {
    c->fs = make_posix_fs();
  }
  quiet_run q(*c->fs);
  if (!locate(dir, *c, q, error)) return nullptr;
  if (!c->fs->can_open(q.r.path.pageindex)) {
    error = c->host_dir + ": no " + std::string(page_index_name) +
            " here; this is not a collection that tarnwick made";
    return nullptr;
  }
  if (!load_indexes(q.r, *c)) {
    error = q.first_said();
    return nullptr;
  }
  q.err.flush();
  if (!q.warned.empty()) error = first_warning(q.warned);  // the load went on

  std::unique_ptr<file_system> cwd_fs = make_posix_fs();
  in_file rpt = open_in(*cwd_fs, "tarnwick.rpt");
  if (rpt.is_open()) c->report = read_report(rpt);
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

const entry* listed_file(entry_store& st, std::string_view name) {
  if (!is_plain_dos_name(name) || is_device_name(name)) return nullptr;
  if (const entry* e = search_fn(st, st.plist, name)) return e;
  return search_fn(st, st.ilist, name);
}

const entry* requested_file(entry_store& st, std::string_view decoded_path,
                            std::string_view raw_target) {
  std::string_view raw_path = raw_target.substr(0, raw_target.find('?'));
  if (decoded_path.size() < 2 || decoded_path[0] != '/') return nullptr;
  if (raw_path != decoded_path) return nullptr;  // an escape of any kind
  return listed_file(st, decoded_path.substr(1));
}

bool is_page(entry_store& st, const entry& e) {
  return search_fn(st, st.plist, e.filename) != nullptr;
}

std::string original_url(const entry& e) {
  std::string url;
  url.append(e.site).append(e.page).append(e.name).append(e.extn).append(e.ref);
  return url;
}

opened_file open_listed(collection& c, const entry& e) {
  // An index is a text file anyone may have edited: a name in it that is
  // no plain file name must not lead out of the directory.
  if (!is_plain_dos_name(e.filename) || is_device_name(e.filename)) return {};
  std::lock_guard<std::mutex> hold(c.fs_lock);
  return c.fs->open_read_unlinked(c.pagedir + std::string(e.filename));
}

}  // namespace tarnwick::view
