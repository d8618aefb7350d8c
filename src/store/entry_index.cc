// The entry indexes: probes that compare the low half of the hash first
// and the entry itself only then.
#include "store/entry_index.h"

#include "platform/ascii.h"

namespace tarnwick {

namespace {

// The slot size the lookups' speed rests on (see entry_index.h).
static_assert(sizeof(entry_index::slot) == 8);
static_assert(sizeof(void*) != 8 || sizeof(entry) == 64);

// The entry of the first slot from h's home on that `same` accepts; null at
// the first free slot.
template <typename Same>
entry* index_find(const entry_chunks& all, const entry_index& ix, std::uint64_t h, Same same) {
  if (ix.table.slots.empty()) return nullptr;
  const auto tag = static_cast<std::uint32_t>(h);
  entry* found = nullptr;
  table_probe(ix.table, h, [&](const entry_index::slot& sl) {
    if (sl.hash != tag) return false;
    entry* e = &all[sl.number - 1];
    if (!same(*e)) return false;
    found = e;
    return true;
  });
  return found;
}

}  // namespace

std::uint64_t key_hash(std::string_view site, std::string_view page, std::string_view name) {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  h = hash_bytes<true>(h, site);
  h = hash_bytes<true>(h, page);
  return finish_hash(hash_bytes<true>(h, name));
}

std::uint64_t file_hash(std::string_view filename) {
  return finish_hash(hash_bytes<true>(0x13198a2e03707344ULL, filename));
}

void prefetch_home(const entry_index& ix, std::uint64_t h) {
  const auto& slots = ix.table.slots;
  if (!slots.empty()) __builtin_prefetch(&slots[h & (slots.size() - 1)]);
}

entry* find_key(const entry_chunks& all, const entry_index& ix, std::uint64_t h,
                std::string_view site, std::string_view page, std::string_view name) {
  return index_find(all, ix, h, [&](const entry& e) {
    return equal_ignoring_case(e.site, site) && equal_ignoring_case(e.page, page) &&
           equal_ignoring_case(e.name, name);
  });
}

entry* find_file(const entry_chunks& all, const entry_index& ix, std::uint64_t h,
                 std::string_view filename) {
  return index_find(all, ix, h,
                    [&](const entry& e) { return equal_ignoring_case(e.filename, filename); });
}

void index_forget(const entry_chunks& all, entry_index& ix, const entry* e, std::uint64_t h) {
  const entry_index::slot* named = table_find(
      ix.table, h, [&](const entry_index::slot& sl) { return &all[sl.number - 1] == e; });
  if (named != nullptr) table_erase(ix.table, table_index(ix.table, *named));
}

}  // namespace tarnwick
