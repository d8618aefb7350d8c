// The collection in memory: page and image entries in two singly linked
// lists kept in creation order, and their lookups. The entries live in
// `entry_chunks`, their strings in a `string_pool`, and the lookups go
// through `entry_index`es beside the lists.
//
// Invariants and threads (checked with assert in debug and sanitizer
// builds):
//  - a list's head and tail are both null or both set, and the tail ends
//    the list (its `next` is null);
//  - `last_defined` is null or the tail of one of the lists;
//  - an index names the earliest entry of its key, and only entries on
//    its list;
//  - only the thread that holds the store to change it changes it; the page
//    pass's other threads hold it read-only while the run's thread waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/entry_chunks.h"
#include "store/entry_index.h"
#include "store/string_pool.h"

namespace tarnwick {

/// Both lists and their lookups. Entries are owned by `storage` and live
/// until the run ends.
struct entry_store {
  entry_chunks storage;
  string_pool strings;
  entry* first_page = nullptr;    // head of the page list
  entry* page_tail = nullptr;     // tail of the page list
  entry* first_image = nullptr;   // head of the image list
  entry* image_tail = nullptr;    // tail of the image list
  entry* last_defined = nullptr;  // the entry the latest define_* created

  // Indexes beside the lists, by site, page and name and by filename, both
  // ignoring case. Each names the earliest entry with its key, so a lookup
  // returns exactly what a walk from the head returns.
  entry_index page_keys, image_keys;
  entry_index page_files, image_files;
  // Counts the changes to the lists and indexes, so that a lookup's answer
  // remembered at one count is known to hold while the count stays.
  std::uint64_t changes = 0;
};

/// Appends a page entry at the tail of the page list; sets `last_defined`.
void define_page(entry_store& st, std::string_view filename, std::string_view site,
                 std::string_view page, std::string_view name, std::string_view extn,
                 std::string_view ref);

/// Appends a page entry with the fields of `target` (an entry of this
/// store) and the fragment `ref`; the same as define_page with them.
void define_fragment(entry_store& st, const entry& target, std::string_view ref);

/// Appends a page entry with the fields of `earlier` (an entry of this
/// store's page list) and the fragment `ref`; the same as define_page with
/// them, with the lookups that cannot find the key or the local name new
/// left out.
void define_page_like(entry_store& st, const entry& earlier, std::string_view ref);

/// Appends an image entry (ref stays empty) at the tail of the image list.
void define_image(entry_store& st, std::string_view filename, std::string_view site,
                  std::string_view page, std::string_view name, std::string_view extn);

/// The first entry from `list` on whose site, page and name equal the
/// arguments ignoring ASCII case; when `list` is the page list head and
/// nothing is found, the image list is searched too. Null when none.
/// `from_images`, when given, tells whether the entry came from that
/// fall-back.
const entry* find_by_url(const entry_store& st, const entry* list, std::string_view site,
                         std::string_view page, std::string_view name, bool* from_images = nullptr);
/// The same for a caller that may change the store, and so what it finds.
entry* find_by_url(entry_store& st, entry* list, std::string_view site, std::string_view page,
                   std::string_view name, bool* from_images = nullptr);

/// The first entry from `list` on whose filename equals `filename`
/// ignoring ASCII case; no fallback to the other list.
const entry* find_by_filename(const entry_store& st, const entry* list, std::string_view filename);
/// The same for a caller that may change the store.
entry* find_by_filename(entry_store& st, entry* list, std::string_view filename);

/// The entry `e` of this store, to change. Whoever holds the store to change
/// it may change its entries; whoever holds it read-only (a page scan on
/// another thread) gets only const entries from its lookups.
entry& entry_to_change(entry_store& st, const entry& e);

/// Takes the newest entry off the tail of its list again (the intake uses
/// it when the copy of a just-registered entry failed part-way, so that no
/// index lists a copy that is not on disk). `resume`, when given, is a
/// walk's place on the page list: if it names `e`, it moves to the page
/// before it (null when none).
void drop_last(entry_store& st, entry* e, entry** resume = nullptr);

/// Takes the entries `dropped` off their lists wherever they stand, in one
/// walk along each list. Only for entries that no later entry shares its
/// key with and that no page pass has reached: the intake uses it for the
/// pages whose deferred copies failed. An entry on no list is passed over.
/// `resume`, as for drop_last, moves to the kept page before a dropped one
/// it names.
void drop_entries(entry_store& st, const std::vector<entry*>& dropped, entry** resume = nullptr);

}  // namespace tarnwick
