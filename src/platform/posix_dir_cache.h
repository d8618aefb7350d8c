// The directory cache of the POSIX file system: each host directory listed
// once, then kept up to date with the file system's own changes, so that
// testing a name costs no system call after the first listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ascii.h"
#include "platform/open_table.h"
#include "platform/posix_names.h"

namespace tarnwick::posix {

// One directory as listed once, then kept up to date with this file
// system's own changes.
//
// An output directory holds one name per collected file, so this is kept
// small: the names lie back to back in one string, each behind its length
// in one byte, and an open_table holds for each name where it lies, what
// it is, and a hash of its upper-cased form, in eight bytes. All case
// variants of a name share that hash and so one run of the table; a
// case-blind lookup walks that run once. About 30 bytes an 8.3 name in all.
struct listing {
  // unheld: listed, but too big to hold; the host is asked every time.
  // partial: the listing broke off; the names it gave are held, and a name
  // it did not give is asked of the host.
  enum class state : std::uint8_t { listed, missing, unreadable, unheld, partial };
  state st = state::missing;

  /// The longest name held, the most a POSIX host gives (NAME_MAX).
  static constexpr std::size_t longest_name = 255;
  static constexpr std::uint32_t hash_mask = (1u << 28) - 1;

  struct slot {
    std::uint32_t at = 0;    // where the name's length byte lies in `text`; 0: an empty slot
    std::uint32_t code = 0;  // the hash in the low 28 bits, then the kind and the readability

    entry_kind kind() const { return static_cast<entry_kind>(code >> 30); }
    readability readable() const { return static_cast<readability>((code >> 28) & 3); }
    void set(entry_info info) { code = (code & hash_mask) | info_bits(info); }
  };
  static std::uint32_t info_bits(entry_info info) {
    return static_cast<std::uint32_t>(info.kind) << 30 | static_cast<std::uint32_t>(info.readable)
                                                             << 28;
  }
  struct slot_rules {
    using slot = listing::slot;
    static bool is_free(const slot& s) { return s.at == 0; }
    static std::uint64_t home_of(const slot& s) { return s.code & hash_mask; }
    static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
  };

  // What a lookup found: the exact name, else the case variant smallest in
  // byte order; null when no variant is listed.
  struct hit {
    const slot* exact = nullptr;
    const slot* first = nullptr;
  };

  open_table<slot_rules> table;
  std::string text = std::string(1, '\0');  // no name starts at 0
  std::size_t dead = 0;                     // bytes of `text` no slot refers to any more

  std::string_view name_of(const slot& s) const {
    return {text.data() + s.at + 1, static_cast<unsigned char>(text[s.at])};
  }

  // The same for every case variant of a name.
  static std::uint32_t hash_of(std::string_view name) {
    return static_cast<std::uint32_t>(finish_hash(hash_bytes<true>(0xcbf29ce484222325ull, name))) &
           hash_mask;
  }

  hit find(std::string_view name) const {
    hit r;
    const std::uint32_t h = hash_of(name);
    table_find(table, h, [&](const slot& s) {
      if ((s.code & hash_mask) != h) return false;
      std::string_view n = name_of(s);
      if (n.size() != name.size()) return false;
      if (n == name) {
        r.exact = &s;
        return true;
      }
      if (equal_ignoring_case(n, name) && (r.first == nullptr || n < name_of(*r.first)))
        r.first = &s;
      return false;
    });
    if (r.exact != nullptr) r.first = r.exact;
    return r;
  }

  // The slot holding exactly `name`, or null.
  const slot* exactly(std::string_view name, std::uint32_t h) const {
    return table_find(
        table, h, [&](const slot& s) { return (s.code & hash_mask) == h && name_of(s) == name; });
  }

  // False when the name cannot be held (longer than any host allows);
  // the listing is then no longer to be trusted.
  bool add(std::string_view name, entry_info info) {
    if (name.empty() || name.size() > longest_name) return false;
    const std::uint32_t h = hash_of(name);
    if (const slot* held = exactly(name, h)) {
      table.slots[table_index(table, *held)].set(info);
      return true;
    }
    if (text.size() + 1 + name.size() > UINT32_MAX) {
      compact();
      if (text.size() + 1 + name.size() > UINT32_MAX) return false;
    }
    table_insert(table, {static_cast<std::uint32_t>(text.size()), h | info_bits(info)});
    text += static_cast<char>(name.size());
    text.append(name);
    return true;
  }

  void drop(std::string_view name) {
    const slot* held = exactly(name, hash_of(name));
    if (held == nullptr) return;
    dead += 1 + name.size();
    table_erase(table, table_index(table, *held));
    // Names come and go (a temporary file per page): drop the dead text
    // once it outweighs the live.
    if (dead > 4096 && dead * 2 > text.size()) compact();
  }

  void compact() {
    std::string kept(1, '\0');
    kept.reserve(text.size() - dead);
    for (slot& s : table.slots) {
      if (s.at == 0) continue;
      std::uint32_t at = static_cast<std::uint32_t>(kept.size());
      kept.append(text, s.at, 1 + name_of(s).size());
      s.at = at;
    }
    text = std::move(kept);
    dead = 0;
  }
};
static_assert(sizeof(listing::slot) == 8, "a listed name's slot stays at eight bytes");

/// The listings of the host directories asked about, by host path.
struct dir_cache {
  explicit dir_cache(bool on, bool lazy = false) : enabled(on), lazy_listings(lazy) {}

  /// Off (the reference build): every lookup asks the host, and nothing is
  /// kept.
  bool enabled;
  /// A directory not listed yet is asked for the name as written first, and
  /// listed only when that name is not there (or after
  /// `asks_before_listing` names found so): a run that opens a few files
  /// of a big directory by their exact names never lists it.
  bool lazy_listings;
  static constexpr std::size_t asks_before_listing = 16;

  /// The name in `dir` as written, else its case variant smallest in byte
  /// order; not found when no variant is there.
  found_name lookup(const std::string& dir, const std::string& name);
  /// This file system made `name` in `dir`, or dropped it.
  void note_added(const std::string& dir, const std::string& name, entry_info info);
  void note_dropped(const std::string& dir, const std::string& name);
  /// Records a name as the host now has it, whatever this object did to it.
  void note_as_on_host(const std::string& dir, const std::string& name);
  /// A renamed directory takes its listings (and those below it) along.
  void forget_below(const std::string& dir);

 private:
  listing& listing_for(const std::string& dir);
  static void unhold(listing& l);
  std::unordered_map<std::string, listing> dirs;
  // How many names each directory not listed yet was asked for as written.
  std::unordered_map<std::string, std::size_t> asked_unlisted;
};

}  // namespace tarnwick::posix
