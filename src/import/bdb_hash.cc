#include "import/bdb_hash.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

namespace {

// The second word of a pair's slot says what the pair is.
constexpr std::uint16_t overflow_pointer = 0;
constexpr std::uint16_t partial_key = 1;
constexpr std::uint16_t full_key = 2;
constexpr std::uint16_t full_key_data = 3;
constexpr std::uint16_t real_key = 4;

// An overflow address: the top bits name the split point, the low 11 bits
// the page within it.
constexpr unsigned split_shift = 11;
constexpr std::uint16_t split_mask = 0x7FF;

constexpr std::uint32_t btree_magic = 0x053162;

std::uint32_t be32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         std::uint32_t{u[3]};
}

std::uint32_t byte_swapped(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// One page as read, its 16-bit words in the page byte order.
struct page {
  std::string bytes;
  std::uint64_t number = 0;
  bool big_endian = false;

  std::size_t words() const { return bytes.size() / 2; }
  std::uint16_t at(std::size_t i) const {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data() + 2 * i);
    return big_endian ? static_cast<std::uint16_t>((u[0] << 8) | u[1])
                      : static_cast<std::uint16_t>((u[1] << 8) | u[0]);
  }
  // The offset table of n entries and the two words after it (free space,
  // start of the data) lie within the page.
  bool table_fits(std::size_t n) const { return n + 3 <= words(); }
  std::size_t table_end(std::size_t n) const { return (n + 3) * 2; }
};

unsigned log2_ceil(std::uint64_t n) {
  unsigned i = 0;
  while (i < 64 && (std::uint64_t{1} << i) < n) ++i;
  return i;
}

// Where a bucket's first page lies: after the header pages and the
// overflow pages allocated at the split points before it.
bool bucket_page(const hash_db& db, std::uint64_t bucket, std::uint64_t& number) {
  number = bucket + db.hdr.hdrpages;
  if (bucket == 0) return true;
  unsigned l = log2_ceil(bucket + 1);
  if (l == 0 || l > hash_spare_count) return false;
  number += db.hdr.spares[l - 1];
  return true;
}

bool overflow_page(const hash_db& db, std::uint16_t addr, std::uint64_t& number) {
  unsigned split = addr >> split_shift;
  if (!bucket_page(db, (std::uint64_t{1} << split) - 1, number)) return false;
  number += addr & split_mask;
  return true;
}

enum class load { ok, beyond_end, revisited };

struct walker {
  const hash_db& db;
  const pair_visitor& visit;
  std::vector<bool> seen{};
  std::uint64_t bucket = 0;
  std::uint64_t pairs = 0;
  std::string key{};
  std::string value{};
  bool too_big = false;

  void problem(const std::string& what) const {
    if (visit.problem) visit.problem("bucket " + std::to_string(bucket) + ": " + what);
  }

  load read_page(std::uint64_t number, page& pg) {
    if (number >= db.page_count) return load::beyond_end;
    if (seen[number]) return load::revisited;
    seen[number] = true;
    pg.number = number;
    pg.big_endian = db.big_endian_pages;
    pg.bytes.resize(db.hdr.bsize);
    std::size_t got = db.bytes.read_at(number * db.hdr.bsize, pg.bytes.data(), pg.bytes.size());
    if (got < pg.bytes.size())
      std::fill(pg.bytes.begin() + static_cast<std::ptrdiff_t>(got), pg.bytes.end(), '\0');
    return load::ok;
  }

  // Moves `pg` on to the overflow page at `addr`.
  bool follow(page& pg, std::uint16_t addr) {
    std::uint64_t number = 0;
    if (!overflow_page(db, addr, number)) {
      problem("overflow address " + std::to_string(addr) + " cannot be placed");
      return false;
    }
    std::uint64_t from = pg.number;
    switch (read_page(number, pg)) {
      case load::ok:
        return true;
      case load::beyond_end:
        problem("page " + std::to_string(from) + " links to page " + std::to_string(number) +
                ", outside the file");
        return false;
      case load::revisited:
        problem("page " + std::to_string(from) + " links back to page " + std::to_string(number) +
                " (a cycle)");
        return false;
    }
    return false;
  }

  void emit(std::string_view k, std::string_view v) {
    ++pairs;
    if (visit.pair) visit.pair(k, v);
  }

  void append(std::string& to, const page& pg, std::size_t from, std::size_t end) {
    if (too_big) return;
    if (to.size() + (end - from) > max_pair_size) {
      too_big = true;
      return;
    }
    to.append(pg.bytes, from, end - from);
  }

  // A page of a big pair: 2 or 4 words in its table, its chunk running
  // from the first word's offset to the end of the page.
  bool big_page_ok(const page& pg) {
    std::size_t n = pg.at(0);
    if (n < 2 || n % 2 != 0 || !pg.table_fits(n) || pg.at(1) > pg.bytes.size() ||
        pg.at(1) < pg.table_end(n)) {
      problem("page " + std::to_string(pg.number) + " of a big pair is damaged");
      return false;
    }
    return true;
  }

  bool follow_next(page& pg) {
    std::size_t n = pg.at(0);
    if (n < 4) {
      problem("a big pair ends early on page " + std::to_string(pg.number));
      return false;
    }
    return follow(pg, pg.at(n - 1));
  }

  enum class after { chain_ends, next_page, failed };

  after read_big_pair(page& pg);
  void walk_chain(page& pg);
};

walker::after walker::read_big_pair(page& pg) {
  key.clear();
  value.clear();
  too_big = false;
  for (;;) {
    if (!big_page_ok(pg)) return after::failed;
    append(key, pg, pg.at(1), pg.bytes.size());
    std::uint16_t kind = pg.at(2);
    if (kind == full_key || kind == full_key_data) break;
    if (kind != partial_key) {
      problem("page " + std::to_string(pg.number) + " holds an unknown kind of big pair");
      return after::failed;
    }
    if (!follow_next(pg)) return after::failed;
  }

  std::size_t n = pg.at(0);
  bool more_data = true;
  if (pg.at(2) == full_key) {
    if (!follow_next(pg)) return after::failed;
  } else {
    // The data begins on the key's last page. A page whose free space is
    // zero continues it on the next page; a complete value always leaves
    // at least one byte free.
    std::size_t off = pg.at(n);
    if (off < pg.table_end(n) || off > pg.at(1)) {
      problem("page " + std::to_string(pg.number) + " places its data outside the page");
      return after::failed;
    }
    append(value, pg, off, pg.at(1));
    more_data = pg.at(n + 1) == 0;
    if (more_data && !follow_next(pg)) return after::failed;
  }
  while (more_data) {
    if (!big_page_ok(pg)) return after::failed;
    append(value, pg, pg.at(1), pg.bytes.size());
    if (pg.at(2) == full_key_data) break;
    if (!follow_next(pg)) return after::failed;
  }

  if (too_big)
    problem("a pair on page " + std::to_string(pg.number) + " is larger than " +
            std::to_string(max_pair_size) + " bytes; passed over");
  else
    emit(key, value);

  if (pg.at(0) == 2) return after::chain_ends;
  return follow_next(pg) ? after::next_page : after::failed;
}

void walker::walk_chain(page& pg) {
  for (;;) {
    std::size_t n = pg.at(0);
    if (n == 0) return;
    if (n % 2 != 0 || !pg.table_fits(n)) {
      problem("page " + std::to_string(pg.number) + " has a damaged offset table");
      return;
    }
    bool moved = false;
    for (std::size_t ndx = 1; ndx < n; ndx += 2) {
      std::uint16_t second = pg.at(ndx + 1);
      if (second == overflow_pointer) {
        if (!follow(pg, pg.at(ndx))) return;
        moved = true;
        break;
      }
      if (second < real_key) {
        if (ndx != 1) {
          problem("page " + std::to_string(pg.number) + " has a big pair after other pairs");
          return;
        }
        after a = read_big_pair(pg);
        if (a != after::next_page) return;
        moved = true;
        break;
      }
      // A plain pair: the key lies above its data, and ends where the pair
      // before it begins (or at the end of the page).
      std::size_t key_end = ndx > 1 ? pg.at(ndx - 1) : pg.bytes.size();
      std::size_t key_off = pg.at(ndx);
      std::size_t data_off = second;
      if (data_off < pg.table_end(n) || data_off > key_off || key_off > key_end ||
          key_end > pg.bytes.size()) {
        problem("page " + std::to_string(pg.number) + " places pair " +
                std::to_string(ndx / 2 + 1) + " outside the page");
        return;
      }
      emit(std::string_view(pg.bytes).substr(key_off, key_end - key_off),
           std::string_view(pg.bytes).substr(data_off, key_off - data_off));
    }
    if (!moved) return;
  }
}

}  // namespace

db_bytes memory_db_bytes(std::string_view bytes) {
  db_bytes b;
  b.size = bytes.size();
  b.read_at = [bytes](std::uint64_t offset, char* buf, std::size_t n) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    std::size_t take = std::min<std::uint64_t>(n, bytes.size() - offset);
    std::memcpy(buf, bytes.data() + offset, take);
    return take;
  };
  return b;
}

outcome<hash_db> open_hash_db(db_bytes bytes) {
  hash_db db;
  std::string head(hash_header_size, '\0');
  if (bytes.size < hash_header_size ||
      bytes.read_at(0, head.data(), head.size()) != hash_header_size) {
    return status::failure("too short to be a Berkeley DB hash file");
  }
  hash_header h;
  h.magic = be32(&head[0]);
  h.version = be32(&head[4]);
  h.lorder = be32(&head[8]);
  h.bsize = be32(&head[12]);
  h.bshift = be32(&head[16]);
  h.max_bucket = be32(&head[40]);
  h.nkeys = be32(&head[56]);
  h.hdrpages = be32(&head[60]);
  for (std::size_t i = 0; i < hash_spare_count; ++i) h.spares[i] = be32(&head[68 + 4 * i]);

  if (h.magic != hash_magic) {
    bool btree = h.magic == btree_magic || byte_swapped(h.magic) == btree_magic;
    return status::failure(btree ? "a Berkeley DB btree file, not a hash file"
                                 : "not a Berkeley DB hash file (no hash magic number)");
  }
  if (h.version != hash_version) {
    return status::failure("Berkeley DB hash file version " + std::to_string(h.version) +
                           "; only version " + std::to_string(hash_version) + " is known");
  }
  if (h.lorder != lorder_big_endian && h.lorder != lorder_little_endian) {
    return status::failure("unknown byte order " + std::to_string(h.lorder) + " in the header");
  }
  if (h.bshift > 31 || h.bsize != (std::uint32_t{1} << h.bshift) || h.bsize < min_page_size ||
      h.bsize > max_page_size) {
    return status::failure("unusable page size " + std::to_string(h.bsize) +
                           " (a power of two from " + std::to_string(min_page_size) + " to " +
                           std::to_string(max_page_size) + " is expected)");
  }
  if (h.hdrpages == 0) {
    return status::failure("the header claims no header pages");
  }
  db.bytes = std::move(bytes);
  db.hdr = h;
  db.big_endian_pages = h.lorder == lorder_big_endian;
  db.page_count = db.bytes.size / h.bsize;
  return db;
}

std::uint64_t walk_pairs(const hash_db& db, const pair_visitor& visit) {
  walker w{db, visit, std::vector<bool>(db.page_count, false)};
  page pg;
  // A bucket's page never lies before bucket + hdrpages, so the buckets
  // past the end of the file hold nothing (pages never written are empty).
  for (std::uint64_t b = 0; b <= db.hdr.max_bucket && b + db.hdr.hdrpages < db.page_count; ++b) {
    w.bucket = b;
    std::uint64_t number = 0;
    if (!bucket_page(db, b, number)) {
      w.problem("cannot be placed in the file");
      continue;
    }
    switch (w.read_page(number, pg)) {
      case load::beyond_end:
        continue;
      case load::revisited:
        w.problem("its page " + std::to_string(number) + " belongs to another chain");
        continue;
      case load::ok:
        w.walk_chain(pg);
        break;
    }
  }
  return w.pairs;
}

}  // namespace tarnwick
