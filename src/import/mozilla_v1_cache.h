// The Mozilla disk cache of Netscape 6 to 9, the Mozilla Suite, SeaMonkey,
// Thunderbird and Firefox 1 to 31: the map _CACHE_MAP_, three block files
// _CACHE_001_ to _CACHE_003_ (blocks of 256, 1024 and 4096 bytes after a
// bitmap of the blocks in use) and separate files for what fits no block
// file. Integers are big-endian on disk; a cache whose map reads as
// version 1 only the other way round is read little-endian throughout.
//   map header: version, data size (KiB), entry count, dirty flag, record
//   count, then 32 eviction ranks and 32 bucket usages; the records follow
//   in 32 buckets of record count / 32 each (Firefox 3 on). The older map
//   is a header padded to 4096 bytes and 32 fixed buckets of 256 records.
//   record: hash, eviction rank, data location, metadata location
//   location: bit 31 set when used; bits 28-29 the block file (0: a
//   separate file); bits 24-25 the blocks used less one; bits 0-23 the
//   first block, or for a separate file bits 0-7 its generation
//   separate file: X/XX/XXXXX followed by 'd' (data) or 'm' (metadata) and
//   the generation in two hex digits, from the hash; older caches keep
//   XXXXXXXX<d|m>GG in the cache folder itself (which of the two a cache
//   uses is seen once, from its folder)
//   metadata entry: header version, its metadata location before it was
//   last written (0 for a new entry), fetch
//   count, last fetched, last modified, expiry, data size, key size, and
//   metadata size (9 x 4 bytes), the key, then NUL-separated name/value
//   pairs; "response-head" holds the stored response.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "import/entry_file.h"
#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

constexpr std::string_view mozilla_map_name = "_CACHE_MAP_";
constexpr std::uint32_t mozilla_buckets = 32;
constexpr std::size_t mozilla_map_header_size = 20 + 2 * 4 * mozilla_buckets;
constexpr std::size_t mozilla_record_size = 16;
/// The older fixed map: a 4096-byte header, then 32 buckets of 256 records.
constexpr std::size_t mozilla_fixed_header_size = 4096;
constexpr std::uint32_t mozilla_fixed_bucket_records = 256;
constexpr std::size_t mozilla_entry_header_size = 36;
/// Metadata entries larger than this are not read.
constexpr std::uint32_t mozilla_max_metadata = 4 * 1024 * 1024;
/// Records read from the map at a time.
constexpr std::size_t mozilla_map_chunk = 4096;
/// The cache version from which the block files' bitmaps have their own
/// sizes (16384, 4096 and 1024 bytes); earlier ones have 4096 bytes each.
constexpr std::uint32_t mozilla_sized_bitmaps_version = 0x00010013;

enum class byte_order : std::uint8_t { big, little };

/// The map's header.
struct mozilla_map_header {
  byte_order order = byte_order::big;
  std::uint32_t version = 0;
  std::uint32_t data_size = 0;  // KiB
  std::uint32_t entry_count = 0;
  bool dirty = false;
  bool fixed = false;              // the older map of fixed buckets
  std::uint32_t record_count = 0;  // records in all buckets
  std::uint32_t bucket_usage[mozilla_buckets] = {};
};

/// Reads the header; a failure says why when the map is of no layout this
/// program reads.
outcome<mozilla_map_header> read_mozilla_map_header(const entry_file& map);

/// One record of the map.
struct mozilla_record {
  std::uint32_t hash = 0;
  std::uint32_t rank = 0;
  std::uint32_t data = 0;
  std::uint32_t meta = 0;
};

/// Hands on the records in use, bucket by bucket. A bucket usage beyond the
/// bucket's size is read to the bucket's end and said in the failure the
/// walk returns, as is a map cut short (where the walk ends); the records
/// before were handed on.
status walk_mozilla_map(const entry_file& map, const mozilla_map_header& h,
                        const std::function<void(const mozilla_record&)>& each);

/// A location, decoded.
struct mozilla_location {
  bool used = false;
  std::uint32_t file = 0;  // 0: a separate file; 1 to 3: a block file
  std::uint32_t start = 0;
  std::uint32_t blocks = 0;
  std::uint32_t generation = 0;
};
mozilla_location parse_mozilla_location(std::uint32_t loc);

/// The block size of block file 1 to 3.
std::uint32_t mozilla_block_size(std::uint32_t file);
/// The bytes of block file 1 to 3's bitmap in a cache of this version.
std::uint32_t mozilla_bitmap_bytes(std::uint32_t file, std::uint32_t version);

/// True when every block from `start` for `count` is marked in use in the
/// bitmap and the run stays within one bitmap word, as the browser keeps it.
bool mozilla_blocks_in_use(std::string_view bitmap, byte_order order, std::uint32_t start,
                           std::uint32_t count);

/// A metadata entry, read.
struct mozilla_entry {
  std::uint32_t version = 0;
  std::uint32_t meta_location = 0;  // the location before it was last written
  std::uint32_t last_fetched = 0;   // seconds since 1970
  std::uint32_t last_modified = 0;  // seconds since 1970
  std::uint32_t data_size = 0;
  std::string key;
  std::string response_head;
  std::string request_method;
};

/// Reads the entry at the start of `bytes`; a failure says why when its
/// sizes do not fit or its key is no string.
outcome<mozilla_entry> parse_mozilla_entry(std::string_view bytes, byte_order order);

enum class mozilla_key_kind : std::uint8_t { http, form, other };

/// The URL of a key: "HTTP:URL" or ":URL" (a client's prefix, then the
/// URL), "anon&uri=URL" after the prefix for a load without cookies; form:
/// "id=N&uri=URL" (also after "anon&"), the answer to a POST; other: a key
/// of another client.
mozilla_key_kind mozilla_key_url(std::string_view key, std::string& url);

/// The relative path of a separate file, as Firefox 3 on names it
/// ("A/BC/DEF01m02") and as older caches do ("ABCDEF01m02").
std::string mozilla_separate_name(std::uint32_t hash, bool meta, std::uint32_t generation,
                                  bool nested);

/// Reads the cache folder `cache_dir` and hands its pages and images on,
/// counting entries and those left out in `s`. A dirty map is read too,
/// and said. A failure when the map cannot be read or the sink stopped.
status read_mozilla_cache(const std::string& cache_dir, import_summary& s,
                          const response_sink& sink);

}  // namespace tarnwick
