#include "import/newest_copies.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace tarnwick {

namespace {

// entry_name's forms: below `packed_lower`, the length of a name kept as it
// is; from `packed_lower` and from `packed_upper`, the number of bytes of
// hexadecimal digits packed two to a byte, in lower or upper case; `spilled`,
// the name's place in the spill list in the first four bytes.
constexpr std::uint8_t packed_lower = 64;
constexpr std::uint8_t packed_upper = 128;
constexpr std::uint8_t spilled = 255;

// Seeds of the two hashes of a URL: any two different odd words.
constexpr std::uint64_t first_seed = 0x243f6a8885a308d3ULL;
constexpr std::uint64_t second_seed = 0x13198a2e03707345ULL;

// Record numbers are 32-bit in the index; a record past this many is kept
// but not indexed (its URL's later copies are then kept beside it).
constexpr std::size_t most_indexed = std::numeric_limits<std::uint32_t>::max() - 1;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The letter case of a name of hexadecimal digits: packed_lower or
/// packed_upper, or 0 when it is not one of them (or mixes the cases).
std::uint8_t hex_case(std::string_view name) {
  bool lower = false, upper = false;
  for (char c : name) {
    if (hex_value(c) < 0) return 0;
    lower = lower || (c >= 'a' && c <= 'f');
    upper = upper || (c >= 'A' && c <= 'F');
  }
  if (lower && upper) return 0;
  return upper ? packed_upper : packed_lower;
}

}  // namespace

url_hash hash_url(std::string_view url) {
  return {finish_hash(hash_bytes<false>(first_seed, url)),
          finish_hash(hash_bytes<false>(second_seed, url))};
}

entry_name::entry_name(std::string_view name, std::vector<std::string>& spill) {
  if (name.size() <= room) {
    for (std::size_t i = 0; i < name.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(name[i]);
    form_ = static_cast<std::uint8_t>(name.size());
    return;
  }
  const std::uint8_t letter_case = name.size() % 2 == 0 ? hex_case(name) : 0;
  if (letter_case != 0 && name.size() <= 2 * room) {
    for (std::size_t i = 0; i < name.size() / 2; ++i)
      bytes_[i] =
          static_cast<std::uint8_t>(hex_value(name[2 * i]) << 4 | hex_value(name[2 * i + 1]));
    form_ = static_cast<std::uint8_t>(letter_case + name.size() / 2);
    return;
  }
  const auto at = static_cast<std::uint32_t>(spill.size());
  spill.emplace_back(name);
  for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<std::uint8_t>(at >> (8 * i));
  form_ = spilled;
}

std::string entry_name::text(const std::vector<std::string>& spill) const {
  if (form_ == spilled) {
    std::uint32_t at = 0;
    for (int i = 0; i < 4; ++i) at |= static_cast<std::uint32_t>(bytes_[i]) << (8 * i);
    return spill[at];
  }
  if (form_ < packed_lower) return std::string(bytes_.begin(), bytes_.begin() + form_);
  const char* digits = form_ >= packed_upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const std::size_t n = form_ >= packed_upper ? form_ - packed_upper : form_ - packed_lower;
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0x0F];
  }
  return out;
}

bool entry_name::less(const entry_name& a, const entry_name& b,
                      const std::vector<std::string>& spill) {
  if (a.form_ == b.form_ && a.form_ < packed_lower)
    return std::lexicographical_compare(a.bytes_.begin(), a.bytes_.begin() + a.form_,
                                        b.bytes_.begin(), b.bytes_.begin() + b.form_);
  // Digits of one case sort as their values do, so packed names of one
  // length and case compare as their bytes.
  if (a.form_ == b.form_ && a.form_ != spilled)
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), a.form_ & (packed_lower - 1)) < 0;
  return a.text(spill) < b.text(spill);
}

copy_verdict newest_copies::offer(std::string_view url, std::int64_t time, std::string_view name,
                                  const url_reader& url_of) {
  assert(!ordered_);
  const url_hash h = hasher_(url);
  record* same = nullptr;
  if (!index_.slots.empty()) {
    // Every record whose hash is alike is asked in turn; the URL read back
    // from its file decides.
    table_probe(index_, h.first, [&](const index_rules::slot& s) {
      if (s.home != static_cast<std::uint32_t>(h.first)) return false;
      record& r = records_[s.record - 1];
      if (r.hash != h) return false;
      std::optional<std::string> kept = url_of(r.newest.text(spill_));
      if (!kept || *kept != url) return false;
      same = &r;
      return true;
    });
  }
  if (same) {
    const entry_name here(name, spill_);
    if (entry_name::less(here, same->first, spill_)) same->first = here;
    if (time < same->time || (time == same->time && !entry_name::less(here, same->newest, spill_)))
      return copy_verdict::older;
    same->time = time;
    same->newest = here;
    return copy_verdict::newer;
  }
  const entry_name here(name, spill_);
  records_.push_back(record{h, time, here, here});
  if (records_.size() <= most_indexed) {
    table_make_room(index_);
    table_place(index_, index_rules::slot{static_cast<std::uint32_t>(h.first),
                                          static_cast<std::uint32_t>(records_.size())});
  }
  return copy_verdict::first;
}

bool newest_copies::for_each(const std::function<bool(const kept&)>& each) {
  if (!ordered_) {
    index_ = {};
    std::sort(records_.begin(), records_.end(), [this](const record& a, const record& b) {
      return entry_name::less(a.first, b.first, spill_);
    });
    ordered_ = true;
  }
  for (const record& r : records_)
    if (!each(kept{r.newest.text(spill_), r.hash, r.time})) return false;
  return true;
}

}  // namespace tarnwick
