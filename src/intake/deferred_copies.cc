#include "intake/deferred_copies.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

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

using name_slot = deferred_copies::slot;

std::uint32_t name_hash(const folded_name& n) { return static_cast<std::uint32_t>(hash_twelve(n)); }

// The slot of the waiting copy whose local name folds to `n`, or null.
const name_slot* slot_of(const deferred_copies& d, const folded_name& n, std::uint32_t h) {
  return table_find(d.by_name, h, [&](const name_slot& s) {
    if (s.hash != h) return false;
    folded_name held;
    return fold_name(d.copies[s.number - 1].page->filename, held) && held == n;
  });
}

}  // namespace

bool defers_page_copies() { return optimised().deferred_copies; }

bool defer_page_copy(deferred_copies& d, entry* page, const std::string& source, bool checked) {
  folded_name n;
  if (page == nullptr || !fold_name(page->filename, n) ||
      d.sources.size() + source.size() > UINT32_MAX || d.copies.size() >= UINT32_MAX / 2)
    return false;
  const std::uint32_t h = name_hash(n);
  const name_slot* held = slot_of(d, n, h);
  if (held == nullptr) table_make_room(d.by_name);
  d.copies.push_back({page, static_cast<std::uint32_t>(d.sources.size()),
                      static_cast<std::uint32_t>(source.size()), false, checked});
  d.sources += source;
  const auto number = static_cast<std::uint32_t>(d.copies.size());
  if (held != nullptr)
    d.by_name.slots[table_index(d.by_name, *held)].number = number;
  else
    table_place(d.by_name, {number, h});
  ++d.waiting;
  return true;
}

bool is_deferred(const deferred_copies& d, std::string_view pagedir, std::string_view dir,
                 std::string_view name) {
  folded_name n;
  return d.waiting != 0 && dir == pagedir && fold_name(name, n) &&
         slot_of(d, n, name_hash(n)) != nullptr;
}

bool make_deferred_copies(const platform& host, collection& c, deferred_copies& waiting) {
  if (waiting.waiting == 0) return false;
  const deferred_copies d = std::move(waiting);
  release(waiting);
  std::vector<entry*> failed;
  for (const page_copy& p : d.copies) {
    if (p.taken) continue;
    const std::string path = c.where.pagedir + std::string(p.page->filename);
    copy_result result = copy_file(host, path, d.sources.substr(p.source_at, p.source_len));
    if (copy_failed(result, p.checked)) {
      report_left_for_later(host, path);
      failed.push_back(p.page);
    }
  }
  if (failed.empty()) return false;
  // All at once: each drop alone would walk the list.
  drop_entries(c.entries, failed);
  return true;
}

std::optional<taken_copy> take_deferred_copy(deferred_copies& d, std::string_view name) {
  if (d.waiting == 0) return std::nullopt;
  folded_name n;
  if (!fold_name(name, n)) return std::nullopt;
  const name_slot* found = slot_of(d, n, name_hash(n));
  if (found == nullptr) return std::nullopt;
  assert(found->number - 1 < d.copies.size());
  page_copy& c = d.copies[found->number - 1];
  assert(!c.taken && d.waiting <= d.copies.size());
  table_erase(d.by_name, table_index(d.by_name, *found));
  c.taken = true;
  taken_copy t{d.sources.substr(c.source_at, c.source_len), std::string(c.page->filename),
               c.checked};
  if (--d.waiting == 0) release(d);
  return t;
}

}  // namespace tarnwick
