#include "intake/deferred_copies.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "platform/ascii.h"
#include "platform/optimisations.h"
#include "store/copy.h"
#include "store/entry.h"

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

bool defer_page_copy(deferred_copies& d, entry* page, const std::string& source, bool checked) {
  folded_name n;
  if (page == nullptr || !fold_name(page->filename, n) ||
      d.sources.size() + source.size() > UINT32_MAX || d.copies.size() >= UINT32_MAX / 2)
    return false;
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

bool make_deferred_copies(const platform& host, collection& c, deferred_copies& waiting) {
  if (waiting.waiting == 0) return false;
  const deferred_copies d = std::move(waiting);
  release(waiting);
  std::vector<entry*> failed;
  for (const page_copy& p : d.copies) {
    if (p.taken) continue;
    const std::string path = c.where.pagedir + std::string(p.page->filename);
    copy_result result = copyfile(host, path, d.sources.substr(p.source_at, p.source_len));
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
