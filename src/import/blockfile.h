// Chromium's block-file disk cache (Windows, and every system before Simple
// Cache), all integers little-endian:
//   index      header (368 bytes: magic 0xC103CAC3, version, ..., table
//              length at 28) | hash table of cache addresses (4 bytes each)
//   data_N     block file: header (8192 bytes: magic 0xC104CAC3, version,
//              this file, next file, block size, ...) | blocks
//   f_XXXXXX   one stream too large for a block file, whole
// A cache address is 32 bits: bit 31 set when it is one, bits 28-30 the
// file type (0: an f_ file numbered by bits 0-27; else a block file of
// that type's block size, numbered by bits 16-23, holding bits 24-25 plus
// one contiguous blocks from block bits 0-15). Each bucket of the table
// heads a chain of entry records (256-byte blocks, up to 4 for a long key)
// linked through their `next` address. An entry holds its key (inline, or
// at another address when long), and the size and address of its streams:
// stream 0 the stored response (the pickle Simple Cache keeps too), stream
// 1 the body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "import/entry_file.h"
#include "platform/status.h"

namespace tarnwick {

constexpr std::uint32_t blockfile_index_magic = 0xC103CAC3u;
constexpr std::uint32_t blockfile_block_magic = 0xC104CAC3u;
/// The index versions this reader knows: 2.0, 2.1 and 3.0.
constexpr std::uint32_t blockfile_version_2_0 = 0x20000;
constexpr std::uint32_t blockfile_version_2_1 = 0x20001;
constexpr std::uint32_t blockfile_version_3_0 = 0x30000;
constexpr std::size_t blockfile_index_header_size = 368;
/// The table length an index header of 0 means.
constexpr std::uint32_t blockfile_default_table = 0x10000;
/// No browser makes a larger table; a header that says more lies.
constexpr std::uint32_t blockfile_max_table = 1u << 22;
constexpr std::size_t blockfile_block_header_size = 8192;
constexpr std::size_t blockfile_entry_size = 256;
/// Offsets in an entry record.
constexpr std::size_t blockfile_entry_key_at = 96;
/// Keys and stored responses longer than these are not read.
constexpr std::uint32_t blockfile_max_key = 64 * 1024;
constexpr std::uint32_t blockfile_max_stream0 = 1024 * 1024;

/// Offset of an entry record's own hash, which covers the bytes before it.
constexpr std::size_t blockfile_entry_self_hash_at = 92;

/// The browser's hash of its records and keys (Paul Hsieh's SuperFastHash).
std::uint32_t blockfile_hash(std::string_view bytes);

/// The parts of a cache address.
struct blockfile_address {
  std::uint32_t value = 0;

  bool initialized() const { return (value & 0x80000000u) != 0; }
  unsigned file_type() const { return (value >> 28) & 7; }
  bool external() const { return file_type() == 0; }
  /// The f_ file number, or the data_ file number.
  std::uint32_t file_number() const {
    return external() ? (value & 0x0FFFFFFFu) : ((value >> 16) & 0xFF);
  }
  std::uint32_t start_block() const { return value & 0xFFFF; }
  std::uint32_t num_blocks() const { return ((value >> 24) & 3) + 1; }
  bool reserved_bits() const { return (value & 0x0C000000u) != 0; }
  /// The block size of the address's file type; 0 for an external file.
  std::uint32_t block_size() const;
  /// "data_3" or "f_00001a".
  std::string file_name() const;
};

/// One entry record read, with where its streams lie.
struct blockfile_entry {
  std::uint32_t address = 0;
  std::uint32_t state = 0;  // 0 in use, 1 evicted, 2 doomed
  std::uint32_t flags = 0;  // 1: parent of sparse children, 2: a sparse child
  bool dirty = false;       // its rankings node says the browser was still writing it
  std::string key;
  std::string stream0;    // the stored response
  std::string body_file;  // the file stream 1 lies in; "" when it has none
  std::uint64_t body_offset = 0;
  std::uint64_t body_size = 0;
};

/// The files of one block-file cache, by name ("index", "data_1",
/// "f_000003"); a failure when the file is not opened, in a few words that
/// follow "is" ("missing", "a symbolic link ...").
using blockfile_opener =
    std::function<outcome<std::shared_ptr<const entry_file>>(const std::string& name)>;

/// What a walk found.
struct blockfile_walk {
  std::uint32_t version = 0;
  std::uint32_t buckets = 0;
  std::uint32_t table_length = 0;  // as its header gives it (0 taken as the default)
  std::uint64_t entries = 0;       // entry records read, whole or not
  std::uint64_t damaged = 0;       // entries and chains reported damaged
};

/// Called with each whole entry in use.
using blockfile_entry_fn = std::function<void(const blockfile_entry&)>;
/// Called for each damaged entry or chain: the key when it is known, and
/// what is wrong.
using blockfile_damage_fn = std::function<void(const std::string& key, const std::string& what)>;

/// Walks every bucket of the index and every chain from it. Every address
/// is checked against the file it names (its type, the block file's magic
/// and block size, the blocks within the file) before it is read, a record
/// that holds its own hash must match it, and no
/// block is read twice, so a lying address, a cycle or a cut file gives one
/// damage call and the walk goes on with the next bucket. Holds one entry
/// at a time. A failure when the index itself cannot be read: it is
/// missing, has no index magic, or is of an unknown version.
status walk_blockfile(const blockfile_opener& open, const blockfile_entry_fn& on_entry,
                      const blockfile_damage_fn& on_damage, blockfile_walk& walk);

/// Reads single entries again at the addresses a walk gave them (to write
/// an answer, or to compare a key), with every check of the walk but the
/// one against a block read twice: each read is of one entry. Keeps the
/// block files it opened through `open`, which must outlive it.
class blockfile_rereader {
 public:
  explicit blockfile_rereader(const blockfile_opener& open);
  ~blockfile_rereader();
  blockfile_rereader(const blockfile_rereader&) = delete;
  blockfile_rereader& operator=(const blockfile_rereader&) = delete;

  /// The entry at `address`: its record and key only when `key_only`, else
  /// whole as a walk reads it (its state, rankings node, stored response and
  /// body's place). A failure says what is wrong.
  status read(std::uint32_t address, bool key_only, blockfile_entry& e);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace tarnwick
