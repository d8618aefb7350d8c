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
// small: the names lie back to back in one string, and an open-addressing
// table (linear probing, a power of two in size) holds for each name where
// it lies, what it is, and a hash of its upper-cased form. All case
// variants of a name share that hash and so one run of the table; a
// case-blind lookup walks that run once. About 40 bytes a name in all.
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

  // What a lookup found: the exact name, else the case variant smallest in
  // byte order; null when no variant is listed.
  struct hit {
    const slot* exact = nullptr;
    const slot* first = nullptr;
  };

  std::vector<slot> slots;
  std::size_t used = 0;
  std::string text;
  std::size_t dead = 0;  // bytes of `text` no slot refers to any more

  std::string_view name_of(const slot& s) const { return {text.data() + s.at, s.len}; }

  static std::uint32_t hash_of(std::string_view folded) {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, then finished
    for (unsigned char c : folded) h = (h ^ c) * 0x100000001b3ull;
    return static_cast<std::uint32_t>(finish_hash(h));
  }

  std::size_t mask() const { return slots.size() - 1; }

  // Calls `each(index)` for every slot in the run that holds the names
  // hashing to `h`, until it returns true. Returns the first empty slot
  // after the run when `each` never did (or the table is empty: npos).
  template <typename Each>
  std::size_t walk(std::uint32_t h, Each each) const {
    if (slots.empty()) return std::string::npos;
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      if (slots[i].len == 0) return i;
      if (slots[i].hash == h && each(i)) return i;
    }
  }

  hit find(std::string_view name) const {
    hit r;
    std::string want = fold_case(name);
    std::uint32_t h = hash_of(want);
    walk(h, [&](std::size_t i) {
      const slot& s = slots[i];
      if (s.len != name.size()) return false;
      std::string_view n = name_of(s);
      if (n == name) {
        r.exact = &s;
        return true;
      }
      if (fold_case(n) == want && (r.first == nullptr || n < name_of(*r.first))) r.first = &s;
      return false;
    });
    if (r.exact != nullptr) r.first = r.exact;
    return r;
  }

  // The slot holding exactly `name`, or npos.
  std::size_t index_of(std::string_view name, std::uint32_t h) const {
    bool found = false;
    std::size_t i = walk(h, [&](std::size_t k) {
      found = slots[k].len == name.size() && name_of(slots[k]) == name;
      return found;
    });
    return found ? i : std::string::npos;
  }

  // False when the name cannot be held (longer than any host allows);
  // the listing is then no longer to be trusted.
  bool add(std::string_view name, entry_info info) {
    if (name.empty() || name.size() > UINT16_MAX) return false;
    std::uint32_t h = hash_of(fold_case(name));
    if (std::size_t i = index_of(name, h); i != std::string::npos) {
      slots[i].kind = info.kind;
      slots[i].readable = info.readable;
      return true;
    }
    if (text.size() + name.size() > UINT32_MAX) {
      compact();
      if (text.size() + name.size() > UINT32_MAX) return false;
    }
    if ((used + 1) * 4 > slots.size() * 3) grow();
    std::size_t i = walk(h, [](std::size_t) { return false; });
    slot& s = slots[i];
    s.hash = h;
    s.at = static_cast<std::uint32_t>(text.size());
    s.len = static_cast<std::uint16_t>(name.size());
    s.kind = info.kind;
    s.readable = info.readable;
    text.append(name);
    ++used;
    return true;
  }

  void drop(std::string_view name) {
    if (slots.empty()) return;
    std::size_t i = index_of(name, hash_of(fold_case(name)));
    if (i == std::string::npos) return;
    dead += slots[i].len;
    erase_slot(
        slots, i, [](const slot& s) { return s.len == 0; }, [](const slot& s) { return s.hash; });
    --used;
    // Names come and go (a temporary file per page): drop the dead text
    // once it outweighs the live.
    if (dead > 4096 && dead * 2 > text.size()) compact();
  }

  void grow() {
    std::vector<slot> old = std::move(slots);
    slots.assign(old.empty() ? 16 : old.size() * 2, slot{});
    for (const slot& s : old) {
      if (s.len == 0) continue;
      std::size_t i = s.hash & mask();
      while (slots[i].len != 0) i = (i + 1) & mask();
      slots[i] = s;
    }
  }

  void compact() {
    std::string kept;
    kept.reserve(text.size() - dead);
    for (slot& s : slots) {
      if (s.len == 0) continue;
      std::uint32_t at = static_cast<std::uint32_t>(kept.size());
      kept.append(name_of(s));
      s.at = at;
    }
    text = std::move(kept);
    dead = 0;
  }
};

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
