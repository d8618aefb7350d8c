// The newest-copy record of an import from a folder of entry files (Firefox
// cache2, Chromium Simple Cache; a block-file cache's entries named by their
// place in its walk and their address): for each URL a short hash of it, the time
// of its newest copy, the name of the entry file that holds it and the
// first name of the files that hold a copy. The URL itself is not kept: it
// is read again from that file when the answer is written, so the record is
// the same few dozen bytes for a URL of any length. The copies may be
// offered in any order of their files (the host's order of a folder): the
// URLs come out in the order of their first names, and of copies of equal
// time the one in the first file is kept, as if the files had been read in
// the order of their names.
//
// Invariants: two copies share a record only when their URLs were compared
// whole and found equal (the hash only finds the records to compare); a
// copy whose URL cannot be compared gets a record of its own, so no answer
// is lost to a hash that two URLs share.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_table.h"

namespace tarnwick {

/// A URL's short hash: two 64-bit hashes of its bytes.
struct url_hash {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  friend bool operator==(const url_hash&, const url_hash&) = default;
};

/// The hash a record takes of each URL; tests give one of a few values to
/// make URLs share it.
using url_hasher = url_hash (*)(std::string_view url);

/// The two 64-bit hashes of `url` (hash_bytes from two different seeds).
url_hash hash_url(std::string_view url);

/// An entry file's name in a fixed room of 24 bytes: a name of up to 23
/// bytes as it is, one of up to 46 hexadecimal digits of one letter case
/// two digits to a byte, and any other name in a list of its own.
class entry_name {
 public:
  entry_name() = default;
  /// `name` kept; a name that fits neither form goes to `spill`.
  entry_name(std::string_view name, std::vector<std::string>& spill);
  /// The name again.
  std::string text(const std::vector<std::string>& spill) const;
  /// True when `a`'s name sorts before `b`'s, byte by byte.
  static bool less(const entry_name& a, const entry_name& b, const std::vector<std::string>& spill);

 private:
  static constexpr std::size_t room = 23;
  std::array<std::uint8_t, room> bytes_{};
  std::uint8_t form_ = 0;  // how bytes_ hold the name (newest_copies.cc)
};

/// What offer() made of a copy.
enum class copy_verdict : std::uint8_t {
  first,  // the first copy of its URL: a new record
  newer,  // newer than the copy kept, which it replaces
  older,  // not newer than the copy kept (of equal times, the one in the first file)
};

/// The newest copy of every URL read so far.
class newest_copies {
 public:
  explicit newest_copies(url_hasher hasher = hash_url) : hasher_(hasher) {}

  /// Gives the URL kept in the entry file `name`, or nullopt when it cannot
  /// be read (again) as an answer.
  using url_reader = std::function<std::optional<std::string>(const std::string& name)>;

  /// Records the copy of `url` stored at `time` in the entry file `name`.
  /// `url_of` is asked about the file of each kept copy whose URL hashes
  /// alike, to compare the URLs whole.
  copy_verdict offer(std::string_view url, std::int64_t time, std::string_view name,
                     const url_reader& url_of);

  /// One kept copy: the file to read it from, and what it must give.
  struct kept {
    std::string name;
    url_hash hash;
    std::int64_t time;
  };
  /// Calls `each` with every kept copy, in the order of the first names of
  /// their URLs' files, until it returns false; false then. Once called,
  /// no more copies may be offered.
  bool for_each(const std::function<bool(const kept&)>& each);

  /// The hash this record takes of `url`.
  url_hash hash(std::string_view url) const { return hasher_(url); }
  /// URLs kept.
  std::size_t size() const { return records_.size(); }

 private:
  struct record {
    url_hash hash;
    std::int64_t time;
    entry_name newest;  // the file of the newest copy
    entry_name first;   // the first name of the files with a copy
  };
  /// A slot of the index: the low half of the record's first hash, and the
  /// record's number plus one (0: a free slot).
  struct index_rules {
    struct slot {
      std::uint32_t home = 0;
      std::uint32_t record = 0;
    };
    static bool is_free(const slot& s) { return s.record == 0; }
    static std::uint64_t home_of(const slot& s) { return s.home; }
    static constexpr std::size_t min_slots = 1024;
    static constexpr std::size_t most_used = 3, per_slots = 4;
  };

  url_hasher hasher_;
  std::deque<record> records_;  // a deque grows without a copy
  bool ordered_ = false;        // records_ sorted by first name, the index dropped
  open_table<index_rules> index_;
  std::vector<std::string> spill_;  // names entry_name cannot hold in its room
};

}  // namespace tarnwick
