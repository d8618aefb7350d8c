#include "store/entry.h"

#include <new>
#include <utility>

namespace tarnwick {

namespace {

#ifdef TARNWICK_PLAIN_LOOKUPS
constexpr bool plain_lookups = true;
#else
constexpr bool plain_lookups = false;
#endif

// Lookups ignore the case of the ASCII letters a-z and of nothing else, as
// DOS does for names.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

void append_folded(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(fold(c));
}

// The folded lookup key of site, page and name. Each part is led by its
// length, so no choice of bytes inside the parts can make two different
// keys collide.
std::string key_of(std::string_view site, std::string_view page, std::string_view name) {
  std::string k;
  k.reserve(site.size() + page.size() + name.size() + 24);
  for (std::string_view part : {site, page, name}) {
    k += std::to_string(part.size());
    k.push_back(':');
    append_folded(k, part);
  }
  return k;
}

std::string file_key_of(std::string_view filename) {
  std::string k;
  k.reserve(filename.size());
  append_folded(k, filename);
  return k;
}

using index_map = std::unordered_map<std::string, entry*>;

// Puts the new tail entry `e` (already in storage) into its indexes and
// links it behind `tail`. Undoes everything and rethrows when an index
// cannot grow, so a failed creation leaves the store as it was.
void register_entry(entry* e, entry*& head, entry*& tail, [[maybe_unused]] index_map& keys,
                    [[maybe_unused]] index_map& files) {
  if constexpr (!plain_lookups) {
    std::string k = key_of(e->site, e->page, e->name);
    std::string f = file_key_of(e->filename);
    // emplace keeps an existing mapping: the index names the earliest entry.
    auto [kit, key_added] = keys.emplace(std::move(k), e);
    try {
      files.emplace(std::move(f), e);
    } catch (...) {
      if (key_added) keys.erase(kit);
      throw;
    }
  }
  if (head == nullptr)
    head = e;
  else
    tail->next = e;
  tail = e;
}

void append(entry_store& st, entry&& fresh, bool is_page) {
  st.temp = nullptr;
  try {
    st.storage.push_back(std::move(fresh));
    entry* e = &st.storage.back();
    try {
      if (is_page)
        register_entry(e, st.plist, st.pnext, st.page_keys, st.page_files);
      else
        register_entry(e, st.ilist, st.inext, st.image_keys, st.image_files);
    } catch (...) {
      st.storage.pop_back();
      throw;
    }
    st.temp = e;
  } catch (const std::bad_alloc&) {
    // No storage for the record: no entry, nothing said, the run goes on.
    st.temp = nullptr;
  }
}

entry* walk_key(entry* from, std::string_view site, std::string_view page,
                std::string_view name) {
  for (entry* e = from; e != nullptr; e = e->next)
    if (equal_nocase(e->site, site) && equal_nocase(e->page, page) &&
        equal_nocase(e->name, name))
      return e;
  return nullptr;
}

entry* walk_filename(entry* from, std::string_view filename) {
  for (entry* e = from; e != nullptr; e = e->next)
    if (equal_nocase(e->filename, filename)) return e;
  return nullptr;
}

entry* find_in(const index_map& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? nullptr : it->second;
}

void forget(index_map& m, const std::string& k, const entry* e) {
  auto it = m.find(k);
  if (it != m.end() && it->second == e) m.erase(it);
}

// Builds an entry of the given fields and appends it to the page or the
// image list. Without the memory for it no entry is made and temp is null.
void define_entry(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn,
                  std::string_view ref, bool is_page) {
  st.temp = nullptr;
  try {
    entry fresh;
    fresh.filename = filename;
    fresh.site = site;
    fresh.page = page;
    fresh.name = name;
    fresh.extn = extn;
    fresh.ref = ref;
    append(st, std::move(fresh), is_page);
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

void get_next_page(entry_store& st) {
  if constexpr (plain_lookups) {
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

entry* search(entry_store& st, entry* list, std::string_view site, std::string_view page,
              std::string_view name) {
  // Only a search of the page list falls back to the image list; with both
  // lists empty, list and plist are both null and count as the same.
  entry* olist = list == st.plist ? st.ilist : nullptr;
  if constexpr (!plain_lookups) {
    if (list == st.plist || list == st.ilist) {
      const std::string k = key_of(site, page, name);
      entry* found = nullptr;
      if (list == st.plist)
        found = find_in(st.page_keys, k);
      else
        found = find_in(st.image_keys, k);
      if (found == nullptr && olist != nullptr) found = find_in(st.image_keys, k);
      return found;
    }
  }
  entry* found = walk_key(list, site, page, name);
  if (found == nullptr) found = walk_key(olist, site, page, name);
  return found;
}

entry* search_fn(entry_store& st, entry* list, std::string_view filename) {
  if constexpr (!plain_lookups) {
    if (list != nullptr && list == st.plist) return find_in(st.page_files, file_key_of(filename));
    if (list != nullptr && list == st.ilist) return find_in(st.image_files, file_key_of(filename));
  }
  return walk_filename(list, filename);
}

void drop_last(entry_store& st, entry* e) {
  if (e == nullptr) return;
  const bool is_page = e == st.pnext && st.plist != nullptr;
  const bool is_image = e == st.inext && st.ilist != nullptr;
  if (!is_page && !is_image) return;  // only the tail of a list can go

  // The entry before it in its list was created before it: look back
  // through the storage from the newest record (the dropped entry is almost
  // always the newest, and its predecessor near it).
  entry* before = nullptr;
  bool seen = false;
  for (auto it = st.storage.rbegin(); it != st.storage.rend(); ++it) {
    if (!seen) {
      seen = &*it == e;
      continue;
    }
    if (it->next == e) {
      before = &*it;
      break;
    }
  }
  if (!seen) return;

  entry*& head = is_page ? st.plist : st.ilist;
  entry*& tail = is_page ? st.pnext : st.inext;
  if (before == nullptr) {
    head = nullptr;
    tail = nullptr;
  } else {
    before->next = nullptr;
    tail = before;
  }

  if constexpr (!plain_lookups) {
    // An index that names e names it as the earliest of its key; nothing
    // later exists (e was the tail), so the key simply goes.
    const std::string k = key_of(e->site, e->page, e->name);
    const std::string f = file_key_of(e->filename);
    forget(is_page ? st.page_keys : st.image_keys, k, e);
    forget(is_page ? st.page_files : st.image_files, f, e);
    if (is_page && st.pass_cursor == e) st.pass_cursor = before;
  }
  if (st.temp == e) st.temp = nullptr;
}

}  // namespace tarnwick
