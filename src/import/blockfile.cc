/*
 * Walks a browser cache kept in block files and hands out its entries, and reads single ones again
 * on request. `walk_blockfile` checks the index, goes through its table of buckets and follows the
 * chain of entries in each; `read_entry` decodes a record and, through the walker, fetches its
 * key, rankings node and stored response. The walker turns addresses into file ranges and checks a
 * range before it is read. In a walk it also marks blocks as taken, which turns a cycle into a
 * reported failure; `blockfile_rereader` takes the same path with that marking off. An entry's
 * body is located and checked, but not read.
 */
#include "import/blockfile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <vector>

#include "store/optimisations.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t block_version_2 = 0x20000;
constexpr std::uint32_t block_version_3 = 0x30000;
constexpr unsigned type_rankings = 1;
constexpr unsigned type_256 = 2;
constexpr unsigned type_4k = 4;
constexpr std::size_t rankings_size = 36;
constexpr std::size_t rankings_dirty_at = 28;
constexpr std::size_t rankings_contents_at = 24;
/// Blocks a block file's allocation bitmap can name (its header's bitmap).
constexpr std::uint32_t max_blocks_per_file = (blockfile_block_header_size - 80) * 8;
/// Table addresses read at once.
constexpr std::uint32_t table_chunk = 4096;
/// Bytes of a block file read at once around an entry's record: an
/// entry's stored response and long key are most often allocated next to
/// its record (just after it as the browser writes them, just before it in
/// some copies), so one read most often brings all three.
constexpr std::size_t read_window = 2048;
constexpr int data_streams = 4;

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_little_endian(b, at, 4));
}

std::string hex_address(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

/// One data_N file, opened and its header checked once.
struct block_file {
  std::shared_ptr<const entry_file> file;
  std::string problem;  // why no address into it can be read; "" when sound
  std::uint32_t block_size = 0;
  std::uint32_t max_entries = 0;
  std::vector<bool> seen;
  // The last window read (read_window), and where in the file it starts.
  std::string window;
  std::uint64_t window_at = 0;
};

// Block files are opened at first use and kept, with their headers, marks and windows, for as long
// as the walker lives.
class walker {
 public:
  /// `claim_once`: a block (or file of its own) claimed twice is damage, as
  /// in a walk; a reader of single entries again checks all but that.
  walker(const blockfile_opener& open, bool claim_once) : open_(open), claim_once_(claim_once) {}

  /// Checks that `a` names `length` bytes of blocks of an allowed type (or
  /// of an f_ file when `external_ok`), and marks them read; a failure
  /// says what is wrong.
  status claim(blockfile_address a, std::uint64_t length, bool external_ok, unsigned only_type,
               std::string& file_name, std::uint64_t& offset) {
    if (!a.initialized()) return status::failure("address " + hex_address(a.value) + " is not set");
    file_name = a.file_name();
    if (a.external()) {
      if (!external_ok)
        return status::failure("address " + hex_address(a.value) + " names a file of its own");
      // With `claim_once_` off the test stops before the insertion, so nothing is recorded and the
      // same file may be named again.
      if (claim_once_ && !seen_external_.insert(a.file_number()).second)
        return status::failure(file_name + " is named twice");
      outcome<std::shared_ptr<const entry_file>> f = open_(file_name);
      if (!f) return status::failure(file_name + " is " + f.error().message());
      if ((*f)->size < length)
        return status::failure(file_name + " is shorter than the stream it holds");
      offset = 0;
      return {};
    }
    if (a.reserved_bits())
      return status::failure("address " + hex_address(a.value) + " is not one");
    // An `only_type` of 0 stands for the data block types 2 to 4; records and rankings nodes ask
    // for their one type.
    if (only_type != 0 && a.file_type() != only_type)
      return status::failure("address " + hex_address(a.value) + " is of the wrong block size");
    if (only_type == 0 && (a.file_type() < type_256 || a.file_type() > type_4k))
      return status::failure("address " + hex_address(a.value) + " is not one of a data block");
    // Two blocks of 256 bytes hold 512, so a stream of 600 fails here.
    if (length > std::uint64_t{a.num_blocks()} * a.block_size())
      return status::failure("address " + hex_address(a.value) +
                             " holds fewer bytes than its stream");
    block_file& bf = block(a.file_number());
    if (!bf.problem.empty()) return status::failure(file_name + ": " + bf.problem);
    // Offsets are computed from the header's block size, while the length was checked against the
    // size the address implies, so the two have to agree.
    if (bf.block_size != a.block_size())
      return status::failure("address " + hex_address(a.value) +
                             " is of the wrong block size for " + file_name);
    std::uint32_t start = a.start_block(), n = a.num_blocks();
    // Also keeps the indexes into `seen` within its size, which is `max_entries`.
    if (start + n > bf.max_entries)
      return status::failure("address " + hex_address(a.value) + " lies outside " + file_name);
    offset = blockfile_block_header_size + std::uint64_t{start} * bf.block_size;
    // The header may count blocks that the file does not hold, so the real size is tested too, for
    // the bytes wanted rather than for whole blocks.
    if (offset + length > bf.file->size)
      return status::failure(file_name + " is cut short before address " + hex_address(a.value));
    if (!claim_once_) return {};
    // All blocks are checked before one is marked, so a refused claim leaves no marks: if block 5
    // of blocks 4 to 6 is taken, 4 and 6 stay as they were.
    for (std::uint32_t i = start; i < start + n; ++i) {
      if (bf.seen[i])
        return status::failure("address " + hex_address(a.value) + " is read twice (a cycle)");
    }
    for (std::uint32_t i = start; i < start + n; ++i) bf.seen[i] = true;
    return {};
  }

  /// Reads `length` bytes at `a` (claiming them) into `out`.
  status read(blockfile_address a, std::size_t length, bool external_ok, unsigned only_type,
              std::string& out) {
    std::string name;
    std::uint64_t offset = 0;
    if (status claimed = claim(a, length, external_ok, only_type, name, offset); !claimed)
      return claimed;
    if (!a.external() && a.file_type() != type_rankings && optimised().block_windows)
      return read_windowed(block(a.file_number()), offset, length, name, a, out);
    // `claim` kept no handle on a file of its own, so such a file is opened here again.
    std::shared_ptr<const entry_file> f;
    if (!a.external()) {
      f = block(a.file_number()).file;
    } else if (outcome<std::shared_ptr<const entry_file>> opened = open_(name)) {
      f = std::move(*opened);
    }
    if (!f || !f->read(offset, length, out))
      return status::failure(name + " cannot be read at " + hex_address(a.value));
    return {};
  }

 private:
  /// Reads `length` claimed bytes at `offset` of `bf` through its window.
  /// Rankings nodes are not: they lie in the order the entries were made,
  /// not near their records.
  static status read_windowed(block_file& bf, std::uint64_t offset, std::size_t length,
                              const std::string& name, blockfile_address a, std::string& out) {
    // Served from memory when the whole range lies in the window. The window starts out empty, so
    // the first request loads one.
    if (offset < bf.window_at || offset + length > bf.window_at + bf.window.size()) {
      // claim() checked that the file holds these bytes; the window takes
      // half its size before them and the rest after, within the file.
      std::uint64_t start = offset < read_window / 2 ? 0 : offset - read_window / 2;
      // For 256 bytes at offset 10000 the window runs from 8976 to 11024. A request of 5000 bytes
      // there stretches it to 15000, so it can grow beyond `read_window`.
      std::uint64_t end = std::max<std::uint64_t>(start + read_window, offset + length);
      if (end > bf.file->size) end = bf.file->size;
      bf.window.clear();
      if (!bf.file->read(start, static_cast<std::size_t>(end - start), bf.window)) {
        // Emptied, the window cannot satisfy a later request with the remains of a failed read.
        bf.window.clear();
        return status::failure(name + " cannot be read at " + hex_address(a.value));
      }
      bf.window_at = start;
    }
    out.assign(bf.window, static_cast<std::size_t>(offset - bf.window_at), length);
    return {};
  }

  block_file& block(std::uint32_t number) {
    // A failed opening is remembered as well: later addresses into the file get the stored
    // problem. The reference handed out stays valid, as a `std::map` does not move its elements
    // when others are added.
    auto [it, fresh] = files_.try_emplace(number);
    block_file& bf = it->second;
    if (!fresh) return bf;
    std::string name = "data_" + std::to_string(number);
    outcome<std::shared_ptr<const entry_file>> opened = open_(name);
    if (opened) bf.file = std::move(*opened);
    std::string h;
    if (!bf.file) {
      bf.problem = "the file is " + opened.error().message();
    } else if (!bf.file->read(0, 28, h)) {
      bf.problem = "too short for a block file header";
    } else if (u32(h, 0) != blockfile_block_magic) {
      bf.problem = "not a block file (no block file magic)";
    } else if (u32(h, 4) != block_version_2 && u32(h, 4) != block_version_3) {
      bf.problem = "a block file of unknown version " + hex_address(u32(h, 4));
    } else if (read_little_endian(h, 8, 2) != number) {
      bf.problem = "its header names another file";
    } else {
      bf.block_size = u32(h, 12);
      bf.max_entries = u32(h, 20);
      // Bounds the memory for `seen`, whose size comes from a number in the file.
      if (bf.max_entries > max_blocks_per_file) {
        bf.problem = "its header counts more blocks than a block file holds";
      } else {
        bf.seen.assign(bf.max_entries, false);
      }
    }
    return bf;
  }

  // Held by reference, so the opener has to outlive the walker.
  const blockfile_opener& open_;
  const bool claim_once_;
  std::map<std::uint32_t, block_file> files_;
  std::unordered_set<std::uint32_t> seen_external_;
};

/// Reads the entry at `a`. "" when whole; else what is wrong (`e.key` set
/// when it was read). `next` is set whenever the record itself was read.
status read_entry(walker& w, blockfile_address a, std::uint32_t bucket, std::uint32_t mask,
                  bool key_only, blockfile_entry& e, std::uint32_t& next) {
  std::string rec;
  if (status read = w.read(a, a.num_blocks() * blockfile_entry_size, false, type_256, rec); !read)
    return read;
  // Set before the checks below, so that a walk can go on along the chain behind an entry that
  // fails them. A nonzero `e.address` tells the caller that the record was read.
  next = u32(rec, 4);
  e.address = a.value;
  e.state = u32(rec, 20);
  e.flags = u32(rec, 72);
  // Caches of version 2 leave the record's own hash 0.
  std::uint32_t self_hash = u32(rec, blockfile_entry_self_hash_at);
  if (self_hash != 0 &&
      self_hash != blockfile_hash(std::string_view(rec).substr(0, blockfile_entry_self_hash_at)))
    return status::failure("its record does not match its own hash");
  // With 65536 buckets the mask is 0xFFFF, so a first word of 0x12345678 belongs in bucket 0x5678.
  // A mask and bucket of 0 let any entry pass, which the rereader relies on.
  if ((u32(rec, 0) & mask) != bucket)
    return status::failure("the entry lies in another bucket than its key's");
  if (e.state != 0) return {};  // evicted or doomed: not read further
  std::uint32_t key_len = u32(rec, 32);
  blockfile_address long_key{u32(rec, 36)};
  // A key has two possible places: the one `long_key` names or, when that address is not set, the
  // record itself from `blockfile_entry_key_at` on.
  if (long_key.initialized()) {
    if (key_len > blockfile_max_key)
      return status::failure("its key is longer than this program reads");
    if (status read = w.read(long_key, key_len, true, 0, e.key); !read)
      return status::failure("its key: " + read.message());
  } else {
    // The comparison demands at least one byte of the record behind the key.
    if (key_len >= rec.size() - blockfile_entry_key_at)
      return status::failure("its key is longer than its record");
    e.key = rec.substr(blockfile_entry_key_at, key_len);
  }
  if (key_only) return {};

  blockfile_address rankings{u32(rec, 8)};
  std::string node;
  if (status read = w.read(rankings, rankings_size, false, type_rankings, node); !read)
    return status::failure("its rankings node: " + read.message());
  // The node names its record in turn, so an address that leads to some other entry's node is
  // caught here.
  if (u32(node, rankings_contents_at) != a.value)
    return status::failure("its rankings node names another entry");
  e.dirty = u32(node, rankings_dirty_at) != 0;

  std::uint32_t size[data_streams];
  blockfile_address addr[data_streams];
  for (int i = 0; i < data_streams; ++i) {
    // Four sizes from byte 40 are followed by four addresses from byte 56: stream 1 has its size
    // at 44 and its address at 60.
    size[i] = u32(rec, 40 + 4 * i);
    addr[i] = blockfile_address{u32(rec, 56 + 4 * i)};
    // Read as signed, a size of 0x80000000 or more is negative. All four sizes are checked,
    // although just streams 0 and 1 are used below.
    if (static_cast<std::int32_t>(size[i]) < 0) return status::failure("a stream of negative size");
  }
  if (size[0] > blockfile_max_stream0)
    return status::failure("its stored response is larger than this program reads");
  if (size[0] > 0) {
    if (status read = w.read(addr[0], size[0], true, 0, e.stream0); !read)
      return status::failure("its stored response: " + read.message());
  }
  if (size[1] > 0) {
    // Claiming checks and marks the range without reading it; the entry carries file, offset and
    // size for whoever reads the body.
    if (status claimed = w.claim(addr[1], size[1], true, 0, e.body_file, e.body_offset); !claimed) {
      // `claim` fills in the name before it can fail, so it is taken back and a failed entry names
      // no body.
      e.body_file.clear();
      return status::failure("its body: " + claimed.message());
    }
    e.body_size = size[1];
  }
  return {};
}

std::string version_text(std::uint32_t v) {
  // The major number is in the high 16 bits: 0x20001 gives 2.1.
  return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

}  // namespace

// Has to give the same bits as the hash stored in the records, so neither the order of the steps
// nor the signedness of a byte may change. The length is the seed; then come groups of 4 bytes,
// the 1 to 3 left over, and a final mixing. 11 bytes make two groups and a tail of 3.
std::uint32_t blockfile_hash(std::string_view bytes) {
  auto u8 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  // The odd last byte is widened with its sign: 0xE9 becomes 0xFFFFFFE9, and the upper bits enter
  // the hash.
  auto s8 = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<signed char>(bytes[i]));
  };
  // Put together from single bytes, low one first, so the result does not depend on the machine's
  // byte order or on alignment.
  auto u16 = [&](std::size_t i) { return u8(i) | (u8(i + 1) << 8); };
  if (bytes.empty()) return 0;
  std::uint32_t h = static_cast<std::uint32_t>(bytes.size());
  std::size_t i = 0;
  for (std::size_t n = bytes.size() / 4; n > 0; --n, i += 4) {
    h += u16(i);
    std::uint32_t tmp = (u16(i + 2) << 11) ^ h;
    h = (h << 16) ^ tmp;
    h += h >> 11;
  }
  switch (bytes.size() & 3) {
    case 3:
      h += u16(i);
      h ^= h << 16;
      h ^= s8(i + 2) << 18;
      h += h >> 11;
      break;
    case 2:
      h += u16(i);
      h ^= h << 11;
      h += h >> 17;
      break;
    case 1:
      h += s8(i);
      h ^= h << 10;
      h += h >> 1;
      break;
  }
  h ^= h << 3;
  h += h >> 5;
  h ^= h << 4;
  h += h >> 17;
  h ^= h << 25;
  h += h >> 6;
  return h;
}

std::uint32_t blockfile_address::block_size() const {
  switch (file_type()) {
    case 1:
      return 36;
    case 2:
      return 256;
    case 3:
      return 1024;
    case 4:
      return 4096;
    case 5:
      return 8;
    case 6:
      return 104;
    case 7:
      return 48;
  }
  return 0;
}

std::string blockfile_address::file_name() const {
  if (!external()) return "data_" + std::to_string(file_number());
  char buf[16];
  // At least six lower-case hex digits: number 26 gives f_00001a.
  std::snprintf(buf, sizeof buf, "f_%06x", static_cast<unsigned>(file_number()));
  return buf;
}

// Returns a failure when the index cannot be used at all. Damage found after that goes to
// `on_damage` and is counted in `walk.damaged`, and the result is still a success.
status walk_blockfile(const blockfile_opener& open, const blockfile_entry_fn& on_entry,
                      const blockfile_damage_fn& on_damage, blockfile_walk& walk) {
  outcome<std::shared_ptr<const entry_file>> opened = open("index");
  if (!opened)
    return status::failure("its index cannot be read: it is " + opened.error().message());
  const std::shared_ptr<const entry_file>& index = *opened;
  std::string h;
  if (!index->read(0, blockfile_index_header_size, h) || u32(h, 0) != blockfile_index_magic) {
    return status::failure("its index is not a block-file cache index (no index magic)");
  }
  walk.version = u32(h, 4);
  if (walk.version != blockfile_version_2_0 && walk.version != blockfile_version_2_1 &&
      walk.version != blockfile_version_3_0) {
    return status::failure("its index is of version " + version_text(walk.version) +
                           ", which this program does not know (it reads 2.0, 2.1 and 3.0)");
  }
  std::uint32_t table_len = u32(h, 28);
  if (table_len == 0) table_len = blockfile_default_table;
  if (table_len > blockfile_max_table) {
    return status::failure("its index header gives a table of " + std::to_string(table_len) +
                           " buckets, more than a browser makes");
  }
  // Whole 4-byte slots behind the header. With a table of 65536 and room for 1000, buckets 0 to
  // 999 are walked and 64536 are reported missing.
  std::uint64_t in_file = (index->size - blockfile_index_header_size) / 4;
  walk.buckets = in_file < table_len ? static_cast<std::uint32_t>(in_file) : table_len;
  if (walk.buckets < table_len) {
    ++walk.damaged;
    on_damage("", "the index is cut short: " + std::to_string(table_len - walk.buckets) +
                      " of its " + std::to_string(table_len) + " buckets are missing");
  }
  // Taken from the full table length, not from the shortened `walk.buckets`: a cut index does not
  // change which bucket an entry belongs to.
  const std::uint32_t mask = table_len - 1;
  walk.table_length = table_len;

  walker w(open, true);
  std::string chunk;
  for (std::uint32_t first = 0; first < walk.buckets; first += table_chunk) {
    // The last chunk may be smaller: 10000 buckets are read as 4096, 4096 and 1808.
    std::uint32_t n = walk.buckets - first < table_chunk ? walk.buckets - first : table_chunk;
    if (!index->read(blockfile_index_header_size + std::uint64_t{first} * 4, n * 4, chunk)) {
      ++walk.damaged;
      on_damage("", "the index cannot be read");
      return {};
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      blockfile_address a{u32(chunk, i * 4)};
      // A chain that loops back ends as well: the record's blocks are already claimed, so the read
      // fails before `e.address` is set.
      while (a.initialized()) {
        blockfile_entry e;
        std::uint32_t next = 0;
        // Counts damaged and evicted entries too, not just those handed to `on_entry`.
        ++walk.entries;
        if (status read = read_entry(w, a, first + i, mask, false, e, next); !read) {
          ++walk.damaged;
          on_damage(e.key, "entry " + hex_address(a.value) + ": " + read.message());
        } else if (e.state == 0) {
          on_entry(e);
        }
        // A record that could not be read gives no next address.
        if (e.address == 0) break;
        a = blockfile_address{next};
      }
    }
  }
  return {};
}

// Keeps one walker between reads, so block files stay open and a window can serve several
// requests. The `false` lets the same entry be read more than once.
struct blockfile_rereader::state {
  explicit state(const blockfile_opener& open) : w(open, false) {}
  walker w;
};

blockfile_rereader::blockfile_rereader(const blockfile_opener& open)
    : state_(std::make_unique<state>(open)) {}

// Defined here, where `state` is complete, as the `unique_ptr` has to delete it.
blockfile_rereader::~blockfile_rereader() = default;

status blockfile_rereader::read(std::uint32_t address, bool key_only, blockfile_entry& e) {
  blockfile_address a{address};
  if (!a.initialized()) return status::failure("address " + hex_address(address) + " is not set");
  // Filled by `read_entry` and then dropped, since a reread takes one entry and does not follow
  // its chain.
  std::uint32_t next = 0;
  // Its bucket was checked by the walk that gave the address.
  return read_entry(state_->w, a, 0, 0, key_only, e, next);
}

}  // namespace tarnwick
