// The collection in memory: page and image entries in two singly linked
// lists kept in creation order, and their lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/open_table.h"

namespace tarnwick {

/// One collected page or image. The strings live in the store's pool and
/// stay put until the run ends; entries that share a value share its bytes.
struct entry {
  std::string_view filename;  // local 8.3 name in the output directory
  std::string_view site;      // URL parts, as split by parse_url
  std::string_view page;
  std::string_view name;
  std::string_view extn;
  std::string_view ref;  // fragment with its '#'; pages only
  entry* next = nullptr;
  std::int8_t done = 0;  // visited by this run's page pass
  std::int8_t refd = 0;  // reached by a link in this run
};

/// The bytes of every string the entries hold, each distinct value once
/// (found through an open_table of where each one lies). Chunks are never
/// moved or freed before the store goes, so the views in the entries stay
/// valid.
struct string_pool {
  struct slot {
    const char* data = nullptr;  // null: free slot
    std::uint32_t size = 0;
    std::uint32_t hash = 0;
  };
  // Half full at most: a lookup of a new string ends at a free slot soon.
  struct slot_rules {
    using slot = string_pool::slot;
    static bool is_free(const slot& s) { return s.data == nullptr; }
    static std::uint64_t home_of(const slot& s) { return s.hash; }
    static constexpr std::size_t min_slots = 16, most_used = 1, per_slots = 2;
  };
  std::vector<std::unique_ptr<char[]>> chunks;
  char* room = nullptr;  // free space at the end of the newest chunk
  std::size_t left = 0;  // bytes free there
  open_table<slot_rules> table;
};

/// The entries, numbered in creation order, in chunks that never move, so
/// an entry's address stays valid until the store goes. A number finds its
/// entry through the small table of chunks.
struct entry_chunks {
  static constexpr std::size_t chunk_bits = 10;
  static constexpr std::size_t chunk_size = std::size_t{1} << chunk_bits;
  std::vector<std::unique_ptr<entry[]>> chunks;
  std::size_t count = 0;

  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  entry& operator[](std::size_t n) const { return chunks[n >> chunk_bits][n & (chunk_size - 1)]; }

  // Every entry in creation order.
  struct iterator {
    const entry_chunks* all;
    std::size_t n;
    entry& operator*() const { return (*all)[n]; }
    iterator& operator++() {
      ++n;
      return *this;
    }
    bool operator!=(const iterator& other) const { return n != other.n; }
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count}; }
};

/// An index of one list (an open_table). A slot names the earliest entry
/// of its key by its number and keeps the low half of the key's hash, so
/// most probes never touch the entry; at sixteen bytes a slot (on a 64-bit
/// host), the table of a big collection stays small enough for the
/// processor's caches.
struct entry_index {
  struct slot {
    std::uint32_t number = 0;  // the entry's number plus one; 0: free slot
    std::uint32_t hash = 0;
    // The entry's local name's bytes; its other new strings were pooled
    // right behind them. Only read ahead of time, never trusted: the
    // entry itself is compared.
    const char* near = nullptr;
  };
  // Table sizes stay far below 2^32, so the low half of a hash gives every
  // slot's home.
  struct slot_rules {
    using slot = entry_index::slot;
    static bool is_free(const slot& s) { return s.number == 0; }
    static std::uint64_t home_of(const slot& s) { return s.hash; }
    static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
  };
  open_table<slot_rules> table;
};

/// Both lists and their cursors. Entries are owned by `storage` and live
/// until the run ends.
struct entry_store {
  entry_chunks storage;
  string_pool strings;
  entry* plist = nullptr;  // head of the page list
  entry* pnext = nullptr;  // tail of the page list
  entry* ilist = nullptr;  // head of the image list
  entry* inext = nullptr;  // tail of the image list
  entry* temp = nullptr;   // the entry the latest define_* created
  entry* hnext = nullptr;  // the page pass's cursor (get_next_page)
  entry* slist = nullptr;  // cursor of the listing and copying commands

  // Indexes beside the lists, by site, page and name and by filename, both
  // ignoring case. Each names the earliest entry with its key, so a lookup
  // returns exactly what a walk from the head returns.
  entry_index page_keys, image_keys;
  entry_index page_files, image_files;
  // Where get_next_page resumes: every page before it is done.
  entry* pass_cursor = nullptr;
  // An index whose reading broke off (a read error, not its end): the lists
  // hold only part of it, and writing them back would lose the rest, so that
  // index is left as it is at the end of the run.
  bool pages_partial = false;
  bool images_partial = false;
  // Local names (folded to upper case) of pages whose copy the page pass
  // could not make: no file is behind them, so neither the index nor the
  // history lists them, and a later run collects them again.
  std::unordered_set<std::string> lost_files;
};

/// Appends a page entry at the tail of the page list; sets `temp`.
void define_page(entry_store& st, std::string_view filename, std::string_view site,
                 std::string_view page, std::string_view name, std::string_view extn,
                 std::string_view ref);

/// Appends a page entry with the fields of `target` (an entry of this
/// store) and the fragment `ref`; the same as define_page with them.
void define_fragment(entry_store& st, const entry& target, std::string_view ref);

/// Appends an image entry (ref stays empty) at the tail of the image list.
void define_image(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn);

/// Leaves in `hnext` the first page entry whose `done` is 0, or null.
void get_next_page(entry_store& st);

/// The first entry from `list` on whose site, page and name equal the
/// arguments ignoring ASCII case; when `list` is the page list head and
/// nothing is found, the image list is searched too. Null when none.
/// `from_images`, when given, tells whether the entry came from that
/// fall-back.
const entry* search(const entry_store& st, const entry* list, std::string_view site,
                    std::string_view page, std::string_view name, bool* from_images = nullptr);
/// The same for a caller that may change the store, and so what it finds.
entry* search(entry_store& st, entry* list, std::string_view site, std::string_view page,
              std::string_view name, bool* from_images = nullptr);

/// The first entry from `list` on whose filename equals `filename`
/// ignoring ASCII case; no fallback to the other list.
const entry* search_fn(const entry_store& st, const entry* list, std::string_view filename);
/// The same for a caller that may change the store.
entry* search_fn(entry_store& st, entry* list, std::string_view filename);

/// The entry `e` of this store, to change. Whoever holds the store to change
/// it may change its entries; whoever holds it read-only (a page scan on
/// another thread) gets only const entries from its lookups.
entry& entry_to_change(entry_store& st, const entry& e);

/// Takes the newest entry off the tail of its list again (the intake uses
/// it when the copy of a just-registered entry failed part-way, so that no
/// index lists a copy that is not on disk).
void drop_last(entry_store& st, entry* e);

/// True when the page pass could not make the copy of this local name.
bool is_lost(const entry_store& st, std::string_view filename);

/// Takes the entries `dropped` off their lists wherever they stand, in one
/// walk along each list. Only for entries that no later entry shares its
/// key with and that no page pass has reached: the intake uses it for the
/// pages whose deferred copies failed. An entry on no list is passed over.
void drop_entries(entry_store& st, const std::vector<entry*>& dropped);

}  // namespace tarnwick
