// The entry store: the two lists, their lookups and the indexes kept
// beside them.
#include "store/entry.h"

#include <cassert>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/ascii.h"
#include "store/optimisations.h"

namespace tarnwick {

namespace {

bool indexed() { return optimised().lookup_indexes; }
bool shared() { return optimised().shared_strings; }

// The lists' ends and the newest entry agree (see entry.h); a few pointer
// comparisons, made after every change to the lists.
void check_ends([[maybe_unused]] const entry_store& st) {
  assert((st.first_page == nullptr) == (st.page_tail == nullptr));
  assert((st.first_image == nullptr) == (st.image_tail == nullptr));
  assert(st.page_tail == nullptr || st.page_tail->next == nullptr);
  assert(st.image_tail == nullptr || st.image_tail->next == nullptr);
  assert(st.last_defined == nullptr || st.last_defined == st.page_tail ||
         st.last_defined == st.image_tail);
}

// Appends `fresh` (its strings already in the pool) to the page or the
// image list and its indexes. Everything that can fail comes before the
// first change, so a bad_alloc leaves the store as it was.
// `known_in_both`: an entry of that list with the same key and local name
// is indexed already, so that neither index takes the new one.
void append(entry_store& st, const entry& fresh, bool is_page, bool known_in_both = false) {
  entry_index& keys = is_page ? st.page_keys : st.image_keys;
  entry_index& files = is_page ? st.page_files : st.image_files;
  std::uint64_t kh = 0, fh = 0;
  bool new_key = false, new_file = false;
  if (indexed() && !known_in_both) {
    // An index keeps the earliest entry of a key: a later one adds nothing.
    kh = key_hash(fresh.site, fresh.page, fresh.name);
    fh = file_hash(fresh.filename);
    new_key = find_key(st.storage, keys, kh, fresh.site, fresh.page, fresh.name) == nullptr;
    new_file = find_file(st.storage, files, fh, fresh.filename) == nullptr;
    if (new_key) table_make_room(keys.table);
    if (new_file) table_make_room(files.table);
  }
  const std::size_t number = add_entry(st.storage, fresh);
  entry* e = &st.storage[number];
  const auto numbered = static_cast<std::uint32_t>(number + 1);
  if (new_key) table_place(keys.table, {numbered, static_cast<std::uint32_t>(kh)});
  if (new_file) table_place(files.table, {numbered, static_cast<std::uint32_t>(fh)});
  entry*& head = is_page ? st.first_page : st.first_image;
  entry*& tail = is_page ? st.page_tail : st.image_tail;
  if (head == nullptr)
    head = e;
  else
    tail->next = e;
  tail = e;
  st.last_defined = e;
  ++st.changes;
  check_ends(st);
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
// image list. Without the memory for it no entry is made and last_defined is null.
void define_entry(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn,
                  std::string_view ref, bool is_page) {
  st.last_defined = nullptr;
  try {
    // The caller's strings are copied: callers reuse their buffers.
    entry fresh;
    fresh.filename = keep_unshared(st.strings, filename);
    fresh.site = keep_string(st.strings, site);
    fresh.page = keep_string(st.strings, page);
    fresh.name = keep_string(st.strings, name);
    fresh.extn = keep_string(st.strings, extn);
    fresh.ref = keep_string(st.strings, ref);
    append(st, fresh, is_page);
  } catch (const std::bad_alloc&) {
    st.last_defined = nullptr;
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

namespace {

// A page entry with the fields of `earlier` and the fragment `ref`. The
// earlier entry's strings are in the pool already, each once: their views
// are shared as they are, without looking each one up again.
void define_sharing(entry_store& st, const entry& earlier, std::string_view ref,
                    bool known_in_both) {
  if (!shared()) {
    define_entry(st, earlier.filename, earlier.site, earlier.page, earlier.name, earlier.extn, ref,
                 true);
    return;
  }
  st.last_defined = nullptr;
  try {
    entry fresh;
    fresh.filename = earlier.filename;
    fresh.site = earlier.site;
    fresh.page = earlier.page;
    fresh.name = earlier.name;
    fresh.extn = earlier.extn;
    fresh.ref = keep_string(st.strings, ref);
    append(st, fresh, true, known_in_both);
  } catch (const std::bad_alloc&) {
    st.last_defined = nullptr;
  }
}

}  // namespace

void define_fragment(entry_store& st, const entry& target, std::string_view ref) {
  define_sharing(st, target, ref, false);
}

void define_page_like(entry_store& st, const entry& earlier, std::string_view ref) {
  define_sharing(st, earlier, ref, true);
}

const entry* find_by_url(const entry_store& st, const entry* list, std::string_view site,
                         std::string_view page, std::string_view name, bool* from_images) {
  if (from_images != nullptr) *from_images = false;
  // Only a search of the page list falls back to the image list; with both
  // lists empty, list and first_page are both null and count as the same.
  const entry* fallback = list == st.first_page ? st.first_image : nullptr;
  if (indexed()) {
    if (list == st.first_page || list == st.first_image) {
      const std::uint64_t h = key_hash(site, page, name);
      // A page search that misses goes on to the image index: ask the
      // memory for both first slots at once.
      if (fallback != nullptr) prefetch_home(st.image_keys, h);
      entry* found = find_key(st.storage, list == st.first_page ? st.page_keys : st.image_keys, h,
                              site, page, name);
      if (found == nullptr && fallback != nullptr) {
        found = find_key(st.storage, st.image_keys, h, site, page, name);
        if (from_images != nullptr) *from_images = found != nullptr;
      }
      return found;
    }
  }
  const entry* found = walk_key(list, site, page, name);
  if (found == nullptr) {
    found = walk_key(fallback, site, page, name);
    if (from_images != nullptr) *from_images = found != nullptr;
  }
  return found;
}

const entry* find_by_filename(const entry_store& st, const entry* list, std::string_view filename) {
  if (indexed()) {
    if (list != nullptr && (list == st.first_page || list == st.first_image))
      return find_file(st.storage, list == st.first_page ? st.page_files : st.image_files,
                       file_hash(filename), filename);
  }
  return walk_filename(list, filename);
}

entry* find_by_url(entry_store& st, entry* list, std::string_view site, std::string_view page,
                   std::string_view name, bool* from_images) {
  const entry* found = find_by_url(std::as_const(st), list, site, page, name, from_images);
  return found ? &entry_to_change(st, *found) : nullptr;
}

entry* find_by_filename(entry_store& st, entry* list, std::string_view filename) {
  const entry* found = find_by_filename(std::as_const(st), list, filename);
  return found ? &entry_to_change(st, *found) : nullptr;
}

// Every entry lives in the store's chunks as a non-const object; the
// const views of it are what read-only holders of the store get.
entry& entry_to_change(entry_store&, const entry& e) { return const_cast<entry&>(e); }

namespace {

// Takes one entry off its list: the one behind it is found by looking back
// through the storage, near at hand for the newest entries.
void drop_one(entry_store& st, entry* e, entry** resume) {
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
    if (e == st.first_page) {
      is_page = true;
    } else if (e != st.first_image) {
      return;  // on neither list (dropped already)
    }
  } else {
    // The list whose head reaches `before`: walk from e to its list's tail.
    entry* tail = e;
    while (tail->next != nullptr) tail = tail->next;
    is_page = tail == st.page_tail;
  }

  entry*& head = is_page ? st.first_page : st.first_image;
  entry*& tail = is_page ? st.page_tail : st.image_tail;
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
  if (is_page && resume != nullptr && *resume == e) *resume = before;
  if (st.last_defined == e) st.last_defined = nullptr;
  ++st.changes;
  check_ends(st);
}

}  // namespace

void drop_last(entry_store& st, entry* e, entry** resume) {
  if (e == nullptr) return;
  const bool is_page = e == st.page_tail && st.first_page != nullptr;
  const bool is_image = e == st.image_tail && st.first_image != nullptr;
  if (!is_page && !is_image) return;  // only the tail of a list can go
  drop_one(st, e, resume);
}

void drop_entries(entry_store& st, const std::vector<entry*>& dropped, entry** resume) {
  if (dropped.empty()) return;
  const std::unordered_set<const entry*> gone(dropped.begin(), dropped.end());
  for (const bool is_page : {true, false}) {
    entry*& head = is_page ? st.first_page : st.first_image;
    entry*& tail = is_page ? st.page_tail : st.image_tail;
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
      if (is_page && resume != nullptr && *resume == e) *resume = before;
      if (st.last_defined == e) st.last_defined = nullptr;
      ++st.changes;
      e = next;
    }
  }
  check_ends(st);
}

}  // namespace tarnwick
