// An index of one list of entries: by key (site, page and name) or by
// local name, both ignoring case, each slot naming the earliest entry of
// its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/open_table.h"
#include "store/entry_chunks.h"

namespace tarnwick {

/// An index of one list (an open_table). A slot names the earliest entry
/// of its key by its number and keeps the low half of the key's hash, so
/// most probes never touch the entry; at eight bytes a slot, the table of a
/// big collection stays small enough for the processor's caches.
struct entry_index {
  // A slot's number is its entry's number plus one. Table sizes stay far
  // below 2^32, so the low half of a hash gives every slot's home.
  using slot = numbered_slot;
  using slot_rules = numbered_slot_rules;
  open_table<slot_rules> table;
};

/// The hash of a key (site, page and name), ignoring ASCII case.
std::uint64_t key_hash(std::string_view site, std::string_view page, std::string_view name);

/// The hash of a local name, ignoring ASCII case.
std::uint64_t file_hash(std::string_view filename);

/// The entry of `all` that `ix` names for this key (hash `h`), or null.
entry* find_key(const entry_chunks& all, const entry_index& ix, std::uint64_t h,
                std::string_view site, std::string_view page, std::string_view name);

/// The entry of `all` that `ix` names for this local name (hash `h`), or
/// null.
entry* find_file(const entry_chunks& all, const entry_index& ix, std::uint64_t h,
                 std::string_view filename);

/// Asks the memory for the first slot a lookup of hash `h` reads.
void prefetch_home(const entry_index& ix, std::uint64_t h);

/// Takes `e` (hash `h`) out of `ix` if a slot names it; the slots behind it
/// close the gap.
void index_forget(const entry_chunks& all, entry_index& ix, const entry* e, std::uint64_t h);

}  // namespace tarnwick
