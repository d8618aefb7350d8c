// The bytes of the entries' strings: each distinct value kept once, in
// chunks that never move, so that a view of it stays valid as long as the
// pool; and the eight-byte view an entry holds of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/open_table.h"

namespace tarnwick {

/// A read-only view of a string, held in eight bytes rather than the
/// sixteen of a std::string_view: where the bytes lie in the low 48 bits
/// (all a user-space address of the hosts we run on takes) and the length
/// in the high 16. A string too long for that, or at an address that does
/// not fit, is described by a std::string_view that the pool keeps, and the
/// view holds where that lies. It reads like a std::string_view and turns
/// into one wherever one is wanted.
class pooled_view {
 public:
  /// The length from which a string is described, never packed.
  static constexpr std::size_t described_size = 0xffff;

  /// The empty string.
  constexpr pooled_view() = default;
  /// A view of `s`, which must be packable (see packs()); a view of bytes
  /// that outlive it.
  explicit pooled_view(std::string_view s);
  /// A view of the std::string_view at `described` (see above), which must
  /// itself lie at a packable address.
  static pooled_view described_by(const std::string_view* described);

  /// Whether a view of `s` fits in the eight bytes without a description.
  static bool packs(std::string_view s) {
    return s.size() < described_size &&
           (reinterpret_cast<std::uintptr_t>(s.data()) & ~std::uintptr_t{address_mask}) == 0;
  }

  std::string_view view() const {
    const auto size = static_cast<std::size_t>(bits_ >> address_bits);
    const char* at =
        reinterpret_cast<const char*>(static_cast<std::uintptr_t>(bits_ & address_mask));
    if (size == described_size) [[unlikely]]
      return *reinterpret_cast<const std::string_view*>(at);
    return {at == nullptr ? "" : at, size};
  }
  operator std::string_view() const { return view(); }

  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return bits_ >> address_bits == 0; }
  char operator[](std::size_t i) const { return view()[i]; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }
  std::string_view substr(std::size_t at, std::size_t n = std::string_view::npos) const {
    return view().substr(at, n);
  }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  std::size_t find(char c, std::size_t at = 0) const { return view().find(c, at); }
  std::size_t find(std::string_view s, std::size_t at = 0) const { return view().find(s, at); }
  std::size_t rfind(char c, std::size_t at = std::string_view::npos) const {
    return view().rfind(c, at);
  }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }

  friend bool operator==(const pooled_view& a, const pooled_view& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const pooled_view& a, std::string_view b) { return a.view() == b; }
  friend auto operator<=>(const pooled_view& a, const pooled_view& b) {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const pooled_view& a, std::string_view b) { return a.view() <=> b; }
  friend std::ostream& operator<<(std::ostream& out, const pooled_view& v);

 private:
  static constexpr unsigned address_bits = 48;
  static constexpr std::uint64_t address_mask = (std::uint64_t{1} << address_bits) - 1;
  std::uint64_t bits_ = 0;
};

/// The bytes of every string the entries hold, each distinct value once
/// (found through an open_table of where each one lies). Chunks are never
/// moved or freed before the pool goes, so the views handed out stay valid.
///
/// Each string is kept behind its length (seven bits a byte, the last byte
/// below 0x80), so that a slot needs only the string's place: its chunk's
/// number and its offset there in 32 bits, and half its hash.
///
/// Invariants (checked with assert in debug and sanitizer builds as strings
/// are kept): a slot's place names the length and bytes of the one copy the
/// table finds for that string; every view handed out reads the bytes it
/// was made of; no string the table holds is described_size long or more.
struct string_pool {
  static constexpr unsigned offset_bits = 16;
  static constexpr std::size_t chunk_size = std::size_t{1} << offset_bits;
  // A slot's number is where its string starts: chunk number << 16 | offset.
  using slot = numbered_slot;
  using slot_rules = numbered_slot_rules;
  std::vector<std::unique_ptr<char[]>> chunks;
  char* room = nullptr;        // free space at the end of the newest shared chunk
  std::size_t room_chunk = 0;  // that chunk's number
  std::size_t left = 0;        // bytes free there
  open_table<slot_rules> table;
};

/// A view of a copy of `s` that stays valid as long as the pool. Equal
/// strings share one copy (the plain build copies each one, so that
/// comparing the two builds checks the sharing too). Throws bad_alloc; then
/// no view refers to anything new, and what the pool holds more is never
/// seen.
pooled_view keep_string(string_pool& pool, std::string_view s);

/// The same for a string that is seldom kept twice (an entry's local name:
/// one per file), copied without a look in the table, which would grow by
/// a slot for every copy and share almost none.
pooled_view keep_unshared(string_pool& pool, std::string_view s);

}  // namespace tarnwick
