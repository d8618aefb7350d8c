#include "intake/page_copies.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/messages.h"
#include "intake/copy.h"
#include "intake/fat.h"
#include "store/entry.h"

namespace tarnwick {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

std::uint32_t name_hash(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the upper-cased bytes, then mixed
  for (char c : s) h = (h ^ static_cast<unsigned char>(upper(c))) * 0x100000001b3ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return static_cast<std::uint32_t>(h ^ (h >> 33));
}

// The slot that names the waiting copy to `name` (hash h), or the free slot
// where a search for it ends. The hash in the slot spares looking at the
// copies of other names.
std::size_t probe(const deferred_copies& d, std::string_view name, std::uint32_t h) {
  const std::size_t mask = d.slots.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const deferred_copies::slot& sl = d.slots[i];
    if (sl.at == 0) return i;
    if (sl.hash != h) continue;
    const page_copy& c = d.copies[sl.at - 1];
    if (!c.taken && same_name(c.page->filename, name)) return i;
  }
}

void grow(deferred_copies& d) {
  std::vector<deferred_copies::slot> old = std::move(d.slots);
  d.slots.assign(std::max<std::size_t>(16, old.size() * 2), {});
  const std::size_t mask = d.slots.size() - 1;
  for (const deferred_copies::slot& sl : old) {
    if (sl.at == 0) continue;
    std::size_t i = sl.hash & mask;
    while (d.slots[i].at != 0) i = (i + 1) & mask;
    d.slots[i] = sl;
  }
}

// Nothing waits any more: the memory goes back.
void release(deferred_copies& d) { d = deferred_copies{}; }

}  // namespace

bool defers_page_copies() {
#ifdef TARNWICK_PLAIN_LOOKUPS
  return false;
#else
  return true;
#endif
}

bool defer_page_copy(run& r, const std::string& source) {
  deferred_copies& d = r.deferred;
  entry* page = r.store.temp;
  if (page == nullptr || d.sources.size() + source.size() > UINT32_MAX ||
      d.copies.size() >= UINT32_MAX / 2)
    return false;
  r.flag = 1;  // as a copy does, whatever becomes of it
  if ((d.copies.size() + 1) * 2 > d.slots.size()) grow(d);
  d.copies.push_back({page, static_cast<std::uint32_t>(d.sources.size()),
                      static_cast<std::uint32_t>(source.size()), false});
  d.sources += source;
  const std::uint32_t h = name_hash(page->filename);
  d.slots[probe(d, page->filename, h)] = {h, static_cast<std::uint32_t>(d.copies.size())};
  ++d.waiting;
  return true;
}

bool is_deferred(const run& r, std::string_view dir, std::string_view name) {
  const deferred_copies& d = r.deferred;
  return d.waiting != 0 && dir == r.path.pagedir && d.slots[probe(d, name, name_hash(name))].at != 0;
}

void make_deferred_copies(run& r) {
  if (r.deferred.waiting == 0) return;
  const deferred_copies d = std::move(r.deferred);
  release(r.deferred);
  for (const page_copy& c : d.copies) {
    if (c.taken) continue;
    const std::string path = r.path.pagedir + std::string(c.page->filename);
    copy_result result = copyfile(r, path, d.sources.substr(c.source_at, c.source_len));
    if (result == copy_result::failed || result == copy_result::no_destination) {
      warn(r, path + " could not be written; it is left for a later run");
      drop_entry(r.store, c.page);
    }
  }
}

bool changes_during_page_pass(run& r, const std::string& source) {
  file_system& fs = r.os.fs;
  if (fs.same_directory(source, r.path.pagetemp)) return true;
  const std::string report(report_file_name);
  return fs.same_directory(source, report) && fs.same_file(source, report);
}

void before_reading_cached_file(run& r, const std::string& source) {
  if (r.deferred.waiting == 0) return;
  // The pages' directory stands for all of them: pagetemp lies in it.
  if (r.os.fs.same_directory(source, r.path.pagetemp)) make_deferred_copies(r);
}

std::optional<taken_copy> take_deferred_copy(run& r, std::string_view name) {
  deferred_copies& d = r.deferred;
  if (d.waiting == 0) return std::nullopt;
  const std::uint32_t at = d.slots[probe(d, name, name_hash(name))].at;
  if (at == 0) return std::nullopt;
  page_copy& c = d.copies[at - 1];
  c.taken = true;
  taken_copy t{d.sources.substr(c.source_at, c.source_len), std::string(c.page->filename)};
  if (--d.waiting == 0) release(d);
  return t;
}

}  // namespace tarnwick
