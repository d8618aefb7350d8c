#include "store/entry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/ascii.h"
#include "platform/open_table.h"
#include "platform/optimisations.h"

namespace tarnwick {

namespace {

// The slot sizes the lookups' speed rests on (see entry.h).
static_assert(sizeof(void*) != 8 || sizeof(string_pool::slot) == 16);
static_assert(sizeof(void*) != 8 || sizeof(entry_index::slot) == 16);

bool indexed() { return optimised().lookup_indexes; }
bool shared() { return optimised().shared_strings; }

// ---- hashing ------------------------------------------------------------

std::uint64_t key_hash(std::string_view site, std::string_view page, std::string_view name) {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  h = hash_bytes<true>(h, site);
  h = hash_bytes<true>(h, page);
  return finish_hash(hash_bytes<true>(h, name));
}

std::uint64_t file_hash(std::string_view filename) {
  return finish_hash(hash_bytes<true>(0x13198a2e03707344ULL, filename));
}

std::uint32_t bytes_hash(std::string_view s) {
  return static_cast<std::uint32_t>(finish_hash(hash_bytes<false>(0xa4093822299f31d0ULL, s)));
}

// ---- the string pool ------------------------------------------------------

constexpr std::size_t chunk_size = 64 * 1024;
// A string longer than this gets a block of its own rather than most of a
// chunk.
constexpr std::size_t own_block_size = chunk_size / 8;

// Copies s into the pool's chunks. Throws bad_alloc with the pool unchanged.
std::string_view copy_in(string_pool& pool, std::string_view s) {
  if (s.size() > own_block_size) {
    auto block = std::make_unique_for_overwrite<char[]>(s.size());
    std::memcpy(block.get(), s.data(), s.size());
    const std::string_view kept(block.get(), s.size());
    pool.chunks.push_back(std::move(block));
    return kept;
  }
  if (s.size() > pool.left) {
    auto chunk = std::make_unique_for_overwrite<char[]>(chunk_size);
    pool.chunks.push_back(std::move(chunk));
    pool.room = pool.chunks.back().get();
    pool.left = chunk_size;
  }
  std::memcpy(pool.room, s.data(), s.size());
  const std::string_view kept(pool.room, s.size());
  pool.room += s.size();
  pool.left -= s.size();
  return kept;
}

// A view of a copy of s that stays valid as long as the store. Equal strings
// share one copy (the plain build copies each one, so that comparing the two
// builds checks the sharing too). Throws bad_alloc; then no view refers to
// anything new, and what the pool holds more is never seen.
std::string_view keep(string_pool& pool, std::string_view s) {
  if (s.empty()) return std::string_view("", 0);
  if (!shared()) return copy_in(pool, s);
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) return copy_in(pool, s);
  const std::uint32_t h = bytes_hash(s);
  const auto same = [&](const string_pool::slot& sl) {
    return sl.hash == h && sl.size == s.size() && std::memcmp(sl.data, s.data(), s.size()) == 0;
  };
  open_table<string_pool::slot_rules>& table = pool.table;
  std::size_t i = 0;
  if (!table.slots.empty()) {
    i = table_probe(table, h, same);
    if (table.slots[i].data != nullptr) return {table.slots[i].data, s.size()};
  }
  if (table_make_room(table)) i = table_probe(table, h, same);
  const std::string_view kept = copy_in(pool, s);
  table_put(table, i, {kept.data(), static_cast<std::uint32_t>(s.size()), h});
  return kept;
}

// ---- the indexes ------------------------------------------------------------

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
    // The entry spans two cache lines, and its own strings lie elsewhere:
    // ask for all of them at once rather than one after the other.
    __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
    __builtin_prefetch(sl.near);
    __builtin_prefetch(sl.near + 32);
    if (!same(*e)) return false;
    found = e;
    return true;
  });
  return found;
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

// Takes e out if a slot names it; the slots behind it close the gap.
void index_forget(const entry_chunks& all, entry_index& ix, const entry* e, std::uint64_t h) {
  const entry_index::slot* named = table_find(
      ix.table, h, [&](const entry_index::slot& sl) { return &all[sl.number - 1] == e; });
  if (named != nullptr) table_erase(ix.table, table_index(ix.table, *named));
}

// Stores a copy of `fresh` as the next entry and gives its number. Throws
// bad_alloc with nothing stored.
std::size_t store_entry(entry_chunks& all, const entry& fresh) {
  // Numbers are kept in four bytes (plus one).
  if (all.count >= std::numeric_limits<std::uint32_t>::max() - 1) throw std::bad_alloc();
  if (all.count == all.chunks.size() * entry_chunks::chunk_size) {
    auto chunk = std::make_unique<entry[]>(entry_chunks::chunk_size);
    all.chunks.push_back(std::move(chunk));
  }
  const std::size_t number = all.count;
  all[number] = fresh;
  ++all.count;
  return number;
}

// Appends `fresh` (its strings already in the pool) to the page or the
// image list and its indexes. Everything that can fail comes before the
// first change, so a bad_alloc leaves the store as it was.
void append(entry_store& st, const entry& fresh, bool is_page) {
  entry_index& keys = is_page ? st.page_keys : st.image_keys;
  entry_index& files = is_page ? st.page_files : st.image_files;
  std::uint64_t kh = 0, fh = 0;
  bool new_key = false, new_file = false;
  if (indexed()) {
    // An index keeps the earliest entry of a key: a later one adds nothing.
    kh = key_hash(fresh.site, fresh.page, fresh.name);
    fh = file_hash(fresh.filename);
    new_key = find_key(st.storage, keys, kh, fresh.site, fresh.page, fresh.name) == nullptr;
    new_file = find_file(st.storage, files, fh, fresh.filename) == nullptr;
    if (new_key) table_make_room(keys.table);
    if (new_file) table_make_room(files.table);
  }
  const std::size_t number = store_entry(st.storage, fresh);
  entry* e = &st.storage[number];
  const auto numbered = static_cast<std::uint32_t>(number + 1);
  if (new_key)
    table_place(keys.table, {numbered, static_cast<std::uint32_t>(kh), e->filename.data()});
  if (new_file)
    table_place(files.table, {numbered, static_cast<std::uint32_t>(fh), e->filename.data()});
  entry*& head = is_page ? st.plist : st.ilist;
  entry*& tail = is_page ? st.pnext : st.inext;
  if (head == nullptr)
    head = e;
  else
    tail->next = e;
  tail = e;
  st.temp = e;
}

const entry* walk_key(const entry* from, std::string_view site, std::string_view page,
                      std::string_view name) {
  for (const entry* e = from; e != nullptr; e = e->next)
    if (equal_ignoring_case(e->site, site) && equal_ignoring_case(e->page, page) &&
        equal_ignoring_case(e->name, name))
      return e;
  return nullptr;
}

const entry* walk_filename(const entry* from, std::string_view filename) {
  for (const entry* e = from; e != nullptr; e = e->next)
    if (equal_ignoring_case(e->filename, filename)) return e;
  return nullptr;
}

// Builds an entry of the given fields and appends it to the page or the
// image list. Without the memory for it no entry is made and temp is null.
void define_entry(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn,
                  std::string_view ref, bool is_page) {
  st.temp = nullptr;
  try {
    // The caller's strings are copied: callers reuse their buffers.
    entry fresh;
    fresh.filename = keep(st.strings, filename);
    fresh.site = keep(st.strings, site);
    fresh.page = keep(st.strings, page);
    fresh.name = keep(st.strings, name);
    fresh.extn = keep(st.strings, extn);
    fresh.ref = keep(st.strings, ref);
    append(st, fresh, is_page);
  } catch (const std::bad_alloc&) {
    st.temp = nullptr;
  }
}

}  // namespace

void define_page(entry_store& st, std::string_view filename, std::string_view site,
                 std::string_view page, std::string_view name, std::string_view extn,
                 std::string_view ref) {
  define_entry(st, filename, site, page, name, extn, ref, true);
}

void define_image(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn) {
  define_entry(st, filename, site, page, name, extn, {}, false);
}

void define_fragment(entry_store& st, const entry& target, std::string_view ref) {
  if (!shared()) {
    define_entry(st, target.filename, target.site, target.page, target.name, target.extn, ref,
                 true);
    return;
  }
  st.temp = nullptr;
  try {
    // The target's strings are in the pool already, each once: the views
    // are shared as they are, without looking each one up again.
    entry fresh;
    fresh.filename = target.filename;
    fresh.site = target.site;
    fresh.page = target.page;
    fresh.name = target.name;
    fresh.extn = target.extn;
    fresh.ref = keep(st.strings, ref);
    append(st, fresh, true);
  } catch (const std::bad_alloc&) {
    st.temp = nullptr;
  }
}

void get_next_page(entry_store& st) {
  if (!optimised().pass_cursor) {
    st.hnext = st.plist;
    while (st.hnext != nullptr && st.hnext->done != 0) st.hnext = st.hnext->next;
    return;
  }
  // Every page before pass_cursor is done (done never goes back to 0), so
  // the walk from the head would pass over them all; start behind them.
  // Entries appended later hang behind the cursor and are still reached.
  entry* e = st.pass_cursor != nullptr ? st.pass_cursor : st.plist;
  entry* last_done = nullptr;
  while (e != nullptr && e->done != 0) {
    last_done = e;
    e = e->next;
  }
  if (e != nullptr)
    st.pass_cursor = e;
  else if (last_done != nullptr)
    st.pass_cursor = last_done;
  st.hnext = e;
}

const entry* search(const entry_store& st, const entry* list, std::string_view site,
                    std::string_view page, std::string_view name, bool* from_images) {
  if (from_images != nullptr) *from_images = false;
  // Only a search of the page list falls back to the image list; with both
  // lists empty, list and plist are both null and count as the same.
  const entry* olist = list == st.plist ? st.ilist : nullptr;
  if (indexed()) {
    if (list == st.plist || list == st.ilist) {
      const std::uint64_t h = key_hash(site, page, name);
      // A page search that misses goes on to the image index: ask the
      // memory for both first slots at once.
      if (olist != nullptr) prefetch_home(st.image_keys, h);
      entry* found = find_key(st.storage, list == st.plist ? st.page_keys : st.image_keys, h, site,
                              page, name);
      if (found == nullptr && olist != nullptr) {
        found = find_key(st.storage, st.image_keys, h, site, page, name);
        if (from_images != nullptr) *from_images = found != nullptr;
      }
      return found;
    }
  }
  const entry* found = walk_key(list, site, page, name);
  if (found == nullptr) {
    found = walk_key(olist, site, page, name);
    if (from_images != nullptr) *from_images = found != nullptr;
  }
  return found;
}

const entry* search_fn(const entry_store& st, const entry* list, std::string_view filename) {
  if (indexed()) {
    if (list != nullptr && (list == st.plist || list == st.ilist))
      return find_file(st.storage, list == st.plist ? st.page_files : st.image_files,
                       file_hash(filename), filename);
  }
  return walk_filename(list, filename);
}

entry* search(entry_store& st, entry* list, std::string_view site, std::string_view page,
              std::string_view name, bool* from_images) {
  const entry* found = search(std::as_const(st), list, site, page, name, from_images);
  return found ? &entry_to_change(st, *found) : nullptr;
}

entry* search_fn(entry_store& st, entry* list, std::string_view filename) {
  const entry* found = search_fn(std::as_const(st), list, filename);
  return found ? &entry_to_change(st, *found) : nullptr;
}

// Every entry lives in the store's chunks as a non-const object; the
// const views of it are what read-only holders of the store get.
entry& entry_to_change(entry_store&, const entry& e) { return const_cast<entry&>(e); }

namespace {

// Takes one entry off its list: the one behind it is found by looking back
// through the storage, near at hand for the newest entries.
void drop_one(entry_store& st, entry* e) {
  if (e == nullptr) return;
  // The entry before it in its list was created before it: look back
  // through the storage from e (the dropped entry is almost always one of
  // the newest, and its predecessor near it).
  entry* before = nullptr;
  bool seen = false;
  for (std::size_t n = st.storage.size(); n-- > 0;) {
    entry& x = st.storage[n];
    if (!seen) {
      seen = &x == e;
      continue;
    }
    if (x.next == e) {
      before = &x;
      break;
    }
  }
  if (!seen) return;

  bool is_page = false;
  if (before == nullptr) {
    // Only a head has no predecessor.
    if (e == st.plist) {
      is_page = true;
    } else if (e != st.ilist) {
      return;  // on neither list (dropped already)
    }
  } else {
    // The list whose head reaches `before`: walk from e to its list's tail.
    entry* tail = e;
    while (tail->next != nullptr) tail = tail->next;
    is_page = tail == st.pnext;
  }

  entry*& head = is_page ? st.plist : st.ilist;
  entry*& tail = is_page ? st.pnext : st.inext;
  if (before == nullptr)
    head = e->next;
  else
    before->next = e->next;
  if (tail == e) tail = before;
  e->next = nullptr;

  if (indexed()) {
    // An index that names e names it as the earliest of its key; the
    // intake makes an entry only for a key no other entry has, so the key
    // goes with it.
    index_forget(st.storage, is_page ? st.page_keys : st.image_keys, e,
                 key_hash(e->site, e->page, e->name));
    index_forget(st.storage, is_page ? st.page_files : st.image_files, e, file_hash(e->filename));
  }
  if (is_page && st.pass_cursor == e) st.pass_cursor = before;
  if (st.temp == e) st.temp = nullptr;
}

}  // namespace

void drop_last(entry_store& st, entry* e) {
  if (e == nullptr) return;
  const bool is_page = e == st.pnext && st.plist != nullptr;
  const bool is_image = e == st.inext && st.ilist != nullptr;
  if (!is_page && !is_image) return;  // only the tail of a list can go
  drop_one(st, e);
}

bool is_lost(const entry_store& st, std::string_view filename) {
  if (st.lost_files.empty()) return false;
  const std::string key = fold_case(filename);
  return st.lost_files.count(key) != 0;
}

void drop_entries(entry_store& st, const std::vector<entry*>& dropped) {
  if (dropped.empty()) return;
  const std::unordered_set<const entry*> gone(dropped.begin(), dropped.end());
  for (const bool is_page : {true, false}) {
    entry*& head = is_page ? st.plist : st.ilist;
    entry*& tail = is_page ? st.pnext : st.inext;
    entry* before = nullptr;  // the last entry kept so far
    for (entry* e = head; e != nullptr;) {
      entry* next = e->next;
      if (gone.count(e) == 0) {
        before = e;
        e = next;
        continue;
      }
      if (before == nullptr)
        head = next;
      else
        before->next = next;
      if (tail == e) tail = before;
      e->next = nullptr;
      if (indexed()) {
        // An index that names e names it as the earliest of its key; the
        // intake makes an entry only for a key no other entry has, so the
        // key goes with it.
        index_forget(st.storage, is_page ? st.page_keys : st.image_keys, e,
                     key_hash(e->site, e->page, e->name));
        index_forget(st.storage, is_page ? st.page_files : st.image_files, e,
                     file_hash(e->filename));
      }
      if (is_page && st.pass_cursor == e) st.pass_cursor = before;
      if (st.temp == e) st.temp = nullptr;
      e = next;
    }
  }
}

}  // namespace tarnwick
