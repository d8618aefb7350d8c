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
// small: the names lie back to back in one string, and an open_table holds
// for each name where it lies, what it is, and a hash of its upper-cased
// form. All case variants of a name share that hash and so one run of the
// table; a case-blind lookup walks that run once. About 40 bytes a name in
// all.
struct listing {
  // unheld: listed, but too big to hold; the host is asked every time.
  // partial: the listing broke off; the names it gave are held, and a name
  // it did not give is asked of the host.
  enum class state : std::uint8_t { listed, missing, unreadable, unheld, partial };
  state st = state::missing;

  struct slot {
    std::uint32_t hash = 0;  // of the upper-cased name
    std::uint32_t at = 0;    // where the name starts in `text`
    std::uint16_t len = 0;   // 0: an empty slot
    entry_kind kind = entry_kind::other;
    readability readable = readability::no;
  };
  struct slot_rules {
    using slot = listing::slot;
    static bool is_free(const slot& s) { return s.len == 0; }
    static std::uint64_t home_of(const slot& s) { return s.hash; }
    static constexpr std::size_t min_slots = 16, most_used = 3, per_slots = 4;
  };

  // What a lookup found: the exact name, else the case variant smallest in
  // byte order; null when no variant is listed.
  struct hit {
    const slot* exact = nullptr;
    const slot* first = nullptr;
  };

  open_table<slot_rules> table;
  std::string text;
  std::size_t dead = 0;  // bytes of `text` no slot refers to any more

  std::string_view name_of(const slot& s) const { return {text.data() + s.at, s.len}; }

  // The same for every case variant of a name.
  static std::uint32_t hash_of(std::string_view name) {
    return static_cast<std::uint32_t>(finish_hash(hash_bytes<true>(0xcbf29ce484222325ull, name)));
  }

  hit find(std::string_view name) const {
    hit r;
    const std::uint32_t h = hash_of(name);
    table_find(table, h, [&](const slot& s) {
      if (s.hash != h || s.len != name.size()) return false;
      std::string_view n = name_of(s);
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
    return table_find(table, h, [&](const slot& s) {
      return s.hash == h && s.len == name.size() && name_of(s) == name;
    });
  }

  // False when the name cannot be held (longer than any host allows);
  // the listing is then no longer to be trusted.
  bool add(std::string_view name, entry_info info) {
    if (name.empty() || name.size() > UINT16_MAX) return false;
    const std::uint32_t h = hash_of(name);
    if (const slot* held = exactly(name, h)) {
      slot& s = table.slots[table_index(table, *held)];
      s.kind = info.kind;
      s.readable = info.readable;
      return true;
    }
    if (text.size() + name.size() > UINT32_MAX) {
      compact();
      if (text.size() + name.size() > UINT32_MAX) return false;
    }
    table_insert(table, {h, static_cast<std::uint32_t>(text.size()),
                         static_cast<std::uint16_t>(name.size()), info.kind, info.readable});
    text.append(name);
    return true;
  }

  void drop(std::string_view name) {
    const slot* held = exactly(name, hash_of(name));
    if (held == nullptr) return;
    dead += held->len;
    table_erase(table, table_index(table, *held));
    // Names come and go (a temporary file per page): drop the dead text
    // once it outweighs the live.
    if (dead > 4096 && dead * 2 > text.size()) compact();
  }

  void compact() {
    std::string kept;
    kept.reserve(text.size() - dead);
    for (slot& s : table.slots) {
      if (s.len == 0) continue;
      std::uint32_t at = static_cast<std::uint32_t>(kept.size());
      kept.append(name_of(s));
      s.at = at;
    }
    text = std::move(kept);
    dead = 0;
  }
};
static_assert(sizeof(listing::slot) == 12, "a listed name's slot stays at twelve bytes");

/// The listings of the host directories asked about, by host path.
struct dir_cache {
  explicit dir_cache(bool on) : enabled(on) {}

  /// Off (the reference build): every lookup asks the host, and nothing is
  /// kept.
  bool enabled;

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
};

}  // namespace tarnwick::posix
