#include "intake/page_copies.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "intake/background_copies.h"
#include "intake/fat.h"
#include "platform/ascii.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

using folded_name = deferred_copies::folded_name;

// The name as the index holds it; false when it is too long to be one.
bool fold_name(std::string_view name, folded_name& out) {
  if (name.empty() || name.size() > out.size()) return false;
  out.fill('\0');
  for (std::size_t i = 0; i < name.size(); ++i) out[i] = ascii_upper(name[i]);
  return true;
}

// Nothing waits any more: the memory goes back.
void release(deferred_copies& d) { d = deferred_copies{}; }

}  // namespace

bool defers_page_copies() { return optimised().deferred_copies; }

bool defer_page_copy(run& r, const std::string& source, bool checked) {
  deferred_copies& d = r.deferred;
  entry* page = r.store.last_defined;
  folded_name n;
  if (page == nullptr || !fold_name(page->filename, n) ||
      d.sources.size() + source.size() > UINT32_MAX || d.copies.size() >= UINT32_MAX / 2)
    return false;
  r.collected_any = 1;  // as a copy does, whatever becomes of it
  d.copies.push_back({page, static_cast<std::uint32_t>(d.sources.size()),
                      static_cast<std::uint32_t>(source.size()), false, checked});
  d.sources += source;
  d.by_name.insert_or_assign(n, static_cast<std::uint32_t>(d.copies.size() - 1));
  ++d.waiting;
  return true;
}

bool is_deferred(const deferred_copies& d, std::string_view pagedir, std::string_view dir,
                 std::string_view name) {
  folded_name n;
  return d.waiting != 0 && dir == pagedir && fold_name(name, n) && d.by_name.count(n) != 0;
}

void make_deferred_copies(run& r) {
  if (r.deferred.waiting == 0) return;
  settle_copies(r);  // their failures are said first
  const deferred_copies d = std::move(r.deferred);
  release(r.deferred);
  std::vector<entry*> failed;
  for (const page_copy& c : d.copies) {
    if (c.taken) continue;
    const std::string path = r.path.pagedir + std::string(c.page->filename);
    r.collected_any = 1;  // the run changed, whatever becomes of the copy
    copy_result result = copyfile(r.os, path, d.sources.substr(c.source_at, c.source_len));
    if (copy_failed(result, c.checked)) {
      report_left_for_later(r.os, path);
      failed.push_back(c.page);
    }
  }
  if (failed.empty()) return;
  // All at once: each drop alone would walk the list.
  drop_entries(r.store, failed);
  // The names are free again, and name sequences that passed over them
  // while they were taken must find them: they start from their beginnings.
  // (A copy that fails at intake needs none of this: its name is where the
  // walk that chose it stopped, so no skip leads past it.)
  r.names.resume.clear();
}

namespace {

bool cached_file_beside_pages(run& r) {
  table_entry& c = r.cur;
  // The pages' directory stands for all of them: pagetemp lies in it.
  if (!c.beside_pages) c.beside_pages = r.os.fs.same_directory(c.cname, r.path.pagetemp);
  return *c.beside_pages;
}

}  // namespace

bool changes_during_page_pass(run& r) {
  if (cached_file_beside_pages(r)) return true;
  file_system& fs = r.os.fs;
  const std::string& source = r.cur.cname;
  const std::string report(report_file_name);
  return fs.same_directory(source, report) && fs.same_file(source, report);
}

void before_reading_cached_file(run& r) {
  // A copy under way may be writing the very file.
  if (r.copies.any_pending() && cached_file_beside_pages(r)) settle_copies(r);
  if (r.deferred.waiting != 0 && cached_file_beside_pages(r)) make_deferred_copies(r);
}

std::optional<taken_copy> take_deferred_copy(deferred_copies& d, std::string_view name) {
  if (d.waiting == 0) return std::nullopt;
  folded_name n;
  if (!fold_name(name, n)) return std::nullopt;
  const auto found = d.by_name.find(n);
  if (found == d.by_name.end()) return std::nullopt;
  assert(found->second < d.copies.size());
  page_copy& c = d.copies[found->second];
  assert(!c.taken && d.waiting <= d.copies.size());
  d.by_name.erase(found);
  c.taken = true;
  taken_copy t{d.sources.substr(c.source_at, c.source_len), std::string(c.page->filename),
               c.checked};
  if (--d.waiting == 0) release(d);
  return t;
}

}  // namespace tarnwick
