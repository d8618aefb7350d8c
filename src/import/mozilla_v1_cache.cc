#include "import/mozilla_v1_cache.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>

#include "import/browser_responses.h"
#include "import/dest_writer.h"
#include "platform/host_dirs.h"
#include "platform/host_files.h"
#include "platform/open_table.h"

namespace tarnwick {

namespace {

constexpr std::uint32_t major_version = 1;
constexpr std::uint32_t block_files = 3;
constexpr std::uint32_t loc_used = 0x80000000u;
constexpr std::uint32_t loc_reserved = 0x4C000000u;
constexpr std::uint32_t blocks_per_word = 32;

std::uint32_t u32(std::string_view b, std::size_t at, byte_order o) {
  return static_cast<std::uint32_t>(o == byte_order::big ? read_big_endian(b, at, 4)
                                                         : read_little_endian(b, at, 4));
}

std::string hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

}  // namespace

outcome<mozilla_map_header> read_mozilla_map_header(const entry_file& map) {
  mozilla_map_header h;
  std::string b;
  if (!map.read(0, 20, b)) {
    return status::failure("the map is too short for its header");
  }
  if ((read_big_endian(b, 0, 4) >> 16) == major_version) {
    h.order = byte_order::big;
  } else if ((read_little_endian(b, 0, 4) >> 16) == major_version) {
    h.order = byte_order::little;
  } else {
    return status::failure("the map's version " +
                           hex(static_cast<std::uint32_t>(read_big_endian(b, 0, 4)), 8) +
                           " is not one of this cache format");
  }
  h.version = u32(b, 0, h.order);
  h.data_size = u32(b, 4, h.order);
  h.entry_count = u32(b, 8, h.order);
  h.dirty = u32(b, 12, h.order) != 0;
  const std::uint64_t fixed_size = mozilla_fixed_header_size + std::uint64_t{mozilla_buckets} *
                                                                   mozilla_fixed_bucket_records *
                                                                   mozilla_record_size;
  const std::uint32_t records = u32(b, 16, h.order);
  if (records != 0 && records % mozilla_buckets == 0 &&
      map.size == mozilla_map_header_size + std::uint64_t{records} * mozilla_record_size) {
    std::string usage;
    if (!map.read(20 + 4 * mozilla_buckets, 4 * mozilla_buckets, usage)) {
      return status::failure("the map is too short for its header");
    }
    h.fixed = false;
    h.record_count = records;
    for (std::uint32_t i = 0; i < mozilla_buckets; ++i)
      h.bucket_usage[i] = u32(usage, 4 * i, h.order);
    return h;
  }
  if (map.size == fixed_size) {
    h.fixed = true;
    h.record_count = mozilla_buckets * mozilla_fixed_bucket_records;
    for (std::uint32_t& u : h.bucket_usage) u = mozilla_fixed_bucket_records;
    return h;
  }
  return status::failure("the map's size (" + std::to_string(map.size) +
                         " bytes) fits neither map layout for " + std::to_string(records) +
                         " records");
}

status walk_mozilla_map(const entry_file& map, const mozilla_map_header& h,
                        const std::function<void(const mozilla_record&)>& each) {
  std::string problem;
  const std::uint32_t per_bucket = h.record_count / mozilla_buckets;
  const std::uint64_t first = h.fixed ? mozilla_fixed_header_size : mozilla_map_header_size;
  std::string chunk;
  for (std::uint32_t b = 0; b < mozilla_buckets; ++b) {
    std::uint32_t used = h.bucket_usage[b];
    if (used > per_bucket) {
      if (problem.empty())
        problem = "bucket " + std::to_string(b) + " says it holds " + std::to_string(used) +
                  " records, of room for " + std::to_string(per_bucket);
      used = per_bucket;
    }
    const std::uint64_t bucket_at = first + std::uint64_t{b} * per_bucket * mozilla_record_size;
    for (std::uint32_t i = 0; i < used; i += mozilla_map_chunk) {
      const std::size_t n = std::min<std::size_t>(mozilla_map_chunk, used - i);
      if (!map.read(bucket_at + std::uint64_t{i} * mozilla_record_size, n * mozilla_record_size,
                    chunk)) {
        return status::failure("the map is cut short in bucket " + std::to_string(b));
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = k * mozilla_record_size;
        mozilla_record r{u32(chunk, at, h.order), u32(chunk, at + 4, h.order),
                         u32(chunk, at + 8, h.order), u32(chunk, at + 12, h.order)};
        // The older map marks a free record by a hash of 0.
        if (h.fixed && r.hash == 0) continue;
        each(r);
      }
    }
  }
  return problem.empty() ? status() : status::failure(std::move(problem));
}

mozilla_location parse_mozilla_location(std::uint32_t loc) {
  mozilla_location l;
  l.used = (loc & loc_used) != 0;
  l.file = (loc >> 28) & 0x3;
  l.blocks = ((loc >> 24) & 0x3) + 1;
  l.start = loc & 0x00FFFFFFu;
  l.generation = loc & 0xFFu;
  return l;
}

std::uint32_t mozilla_block_size(std::uint32_t file) {
  return file == 0 || file > block_files ? 0 : 256u << (2 * (file - 1));
}

std::uint32_t mozilla_bitmap_bytes(std::uint32_t file, std::uint32_t version) {
  if (file == 0 || file > block_files) return 0;
  if (version < mozilla_sized_bitmaps_version) return 4096;
  return (131072u >> (2 * (file - 1))) / 8;
}

bool mozilla_blocks_in_use(std::string_view bitmap, byte_order order, std::uint32_t start,
                           std::uint32_t count) {
  const std::uint64_t word = start / blocks_per_word;
  const std::uint32_t bit = start % blocks_per_word;
  if (count == 0 || bit + count > blocks_per_word || (word + 1) * 4 > bitmap.size()) return false;
  const std::uint32_t w = u32(bitmap, static_cast<std::size_t>(word * 4), order);
  const std::uint32_t mask = ((1u << count) - 1) << bit;
  return (w & mask) == mask;
}

outcome<mozilla_entry> parse_mozilla_entry(std::string_view bytes, byte_order order) {
  mozilla_entry e;
  if (bytes.size() < mozilla_entry_header_size) {
    return status::failure("its metadata entry is cut short");
  }
  e.version = u32(bytes, 0, order);
  e.meta_location = u32(bytes, 4, order);
  e.last_fetched = u32(bytes, 12, order);
  e.last_modified = u32(bytes, 16, order);
  e.data_size = u32(bytes, 24, order);
  const std::uint32_t key_size = u32(bytes, 28, order);
  const std::uint32_t meta_size = u32(bytes, 32, order);
  const std::uint64_t room = bytes.size() - mozilla_entry_header_size;
  if (key_size == 0 || key_size > room || meta_size > room - key_size) {
    return status::failure("its key and metadata sizes (" + std::to_string(key_size) + ", " +
                           std::to_string(meta_size) + ") run past its metadata entry");
  }
  std::string_view key = bytes.substr(mozilla_entry_header_size, key_size);
  if (key.back() != '\0' || key.find('\0') != key.size() - 1) {
    return status::failure("its key is not a string");
  }
  e.key.assign(key.substr(0, key.size() - 1));
  std::string_view meta = bytes.substr(mozilla_entry_header_size + key_size, meta_size);
  // Name, value, name, value ... each NUL-ended.
  while (!meta.empty()) {
    std::size_t name_end = meta.find('\0');
    if (name_end == std::string_view::npos) break;
    std::string_view name = meta.substr(0, name_end);
    meta.remove_prefix(name_end + 1);
    std::size_t value_end = meta.find('\0');
    std::string_view value = meta.substr(0, value_end);
    meta.remove_prefix(value_end == std::string_view::npos ? meta.size() : value_end + 1);
    if (name == "response-head") e.response_head.assign(value);
    if (name == "request-method") e.request_method.assign(value);
  }
  return e;
}

mozilla_key_kind mozilla_key_url(std::string_view key, std::string& url) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return mozilla_key_kind::other;
  const std::string_view client = key.substr(0, colon);
  if (!client.empty() && client != "HTTP") return mozilla_key_kind::other;
  // The browser's key: ["anon&"]["id=" post id "&"]["uri="] URL, the
  // "uri=" there whenever something stands before it.
  std::string_view rest = key.substr(colon + 1);
  constexpr std::string_view anon = "anon&";
  constexpr std::string_view uri = "uri=";
  if (rest.substr(0, anon.size()) == anon) rest.remove_prefix(anon.size());
  if (rest.substr(0, 3) == "id=") {
    std::size_t at = rest.find("&uri=");
    url.assign(at == std::string_view::npos ? std::string_view() : rest.substr(at + 5));
    return mozilla_key_kind::form;
  }
  if (rest.substr(0, uri.size()) == uri) rest.remove_prefix(uri.size());
  if (rest.empty()) return mozilla_key_kind::other;
  url.assign(rest);
  return mozilla_key_kind::http;
}

std::string mozilla_separate_name(std::uint32_t hash, bool meta, std::uint32_t generation,
                                  bool nested) {
  const std::string tail = std::string(1, meta ? 'm' : 'd') + hex(generation & 0xFF, 2);
  if (!nested) return hex(hash, 8) + tail;
  return hex(hash >> 28, 1) + "/" + hex((hash >> 20) & 0xFF, 2) + "/" + hex(hash & 0xFFFFF, 5) +
         tail;
}

namespace {

/// True when the cache keeps its separate files in the hash-named folders
/// of Firefox 3 on (a folder of one hex digit), false for the older flat
/// names; a cache with neither is taken as the newer kind.
bool separate_files_nested(const std::string& dir) {
  auto items = list_directory(dir);
  if (!items) return true;
  bool flat = false;
  for (const dir_item& i : *items) {
    if (i.kind == dir_item_kind::directory && i.name.size() == 1 &&
        std::isxdigit(static_cast<unsigned char>(i.name[0])))
      return true;
    // XXXXXXXX, 'd' or 'm', then two hex digits.
    flat = flat || (i.kind == dir_item_kind::file && i.name.size() == 11 &&
                    (i.name[8] == 'd' || i.name[8] == 'm'));
  }
  return !flat;
}

/// The three block files of a cache, opened once, with their bitmaps.
struct block_file {
  std::string path;
  std::optional<random_file> file;
  cache_file_refusal refused = cache_file_refusal::none;  // why `file` is not open
  std::string bitmap;
};

/// The rules of a set of the records' hashes: a numbered_slot whose number
/// 1 marks it in use and whose hash is the record's, its home spread from it
/// (a lying map may hold hashes that a table's low bits would crowd).
struct hash_rules {
  using slot = numbered_slot;
  static bool is_free(const slot& s) { return s.number == 0; }
  static std::uint64_t home_of(const slot& s) { return finish_hash(s.hash); }
  static constexpr std::size_t min_slots = 1024, most_used = 3, per_slots = 4;
};

/// Adds `hash` to `set`; false when it was there already.
bool first_of_hash(open_table<hash_rules>& set, std::uint32_t hash) {
  table_make_room(set);
  const std::size_t at =
      table_probe(set, finish_hash(hash), [&](const numbered_slot& s) { return s.hash == hash; });
  if (!hash_rules::is_free(set.slots[at])) return false;
  table_put(set, at, numbered_slot{1, hash});
  return true;
}

class cache_reader {
 public:
  cache_reader(const cache_folder& cache, const std::string& dir, const mozilla_map_header& h,
               const std::string& map_path)
      : cache_(cache), dir_(dir), h_(h), map_path_(map_path), nested_(separate_files_nested(dir)) {
    for (std::uint32_t i = 0; i < block_files; ++i) {
      block_file& b = blocks_[i];
      b.path = dir + "/_CACHE_00" + std::to_string(i + 1) + "_";
      b.file = open_cache_file(cache_, b.path, b.refused);
      if (!b.file) continue;
      const std::uint32_t n = mozilla_bitmap_bytes(i + 1, h.version);
      b.bitmap.resize(n);
      if (read_at(*b.file, 0, b.bitmap.data(), n) != n) b.bitmap.clear();
    }
  }

  /// Where a stretch of `size` bytes at `loc` lies, or a failure saying why
  /// it cannot be read there (`reason`: what it is counted as).
  status place(std::uint32_t hash, std::uint32_t loc, bool meta, std::uint64_t size,
               body_source& out, left_out& reason) const {
    reason = left_out::damaged_entry;
    if (loc & loc_reserved) {
      return status::failure("its location " + hex(loc, 8) + " uses bits no location has");
    }
    mozilla_location l = parse_mozilla_location(loc);
    if (!l.used) {
      return status::failure(std::string("its ") + (meta ? "metadata" : "data") +
                             " has no location");
    }
    if (l.file == 0) {
      // Whether it is there, and whole, is found when it is read.
      out = body_source{dir_ + "/" + mozilla_separate_name(hash, meta, l.generation, nested_), 0,
                        size};
      return {};
    }
    const block_file& b = blocks_[l.file - 1];
    if (!b.file) {
      reason = refused_reason(b.refused);
      return status::failure("its block file " + b.path + " is " +
                             std::string(refusal_text(b.refused)));
    }
    if (b.bitmap.empty()) {
      return status::failure("its block file " + b.path + " is too short for its bitmap");
    }
    const std::uint64_t bs = mozilla_block_size(l.file);
    if (size > bs * l.blocks) {
      return status::failure(std::to_string(size) + " bytes do not fit the " +
                             std::to_string(l.blocks) + " blocks of its location " + hex(loc, 8));
    }
    if (!mozilla_blocks_in_use(b.bitmap, h_.order, l.start, l.blocks)) {
      return status::failure("its location " + hex(loc, 8) +
                             " names blocks that the block file's bitmap says are free");
    }
    const std::uint64_t at = b.bitmap.size() + l.start * bs;
    if (at > b.file->size || size > b.file->size - at) {
      return status::failure("its location " + hex(loc, 8) + " lies past the end of " + b.path);
    }
    out = body_source{b.path, at, size};
    return {};
  }

  /// The bytes of a record's metadata entry: its separate file whole, or
  /// its blocks (the last of which may be written only in part).
  status metadata(const mozilla_record& r, std::string& bytes, left_out& reason) const {
    reason = left_out::damaged_entry;
    const mozilla_location l = parse_mozilla_location(r.meta);
    body_source where;
    const random_file* from = nullptr;
    std::optional<random_file> separate;
    std::uint64_t size = 0;
    if (l.used && l.file != 0 && (r.meta & loc_reserved) == 0) {
      const block_file& b = blocks_[l.file - 1];
      const std::uint64_t bs = mozilla_block_size(l.file);
      const std::uint64_t at = b.bitmap.size() + l.start * bs;
      if (b.file && at < b.file->size) size = std::min(bs * l.blocks, b.file->size - at);
      if (status placed = place(r.hash, r.meta, true, size, where, reason); !placed) return placed;
      from = &*b.file;
    } else {
      if (status placed = place(r.hash, r.meta, true, 0, where, reason); !placed) return placed;
      cache_file_refusal refused = cache_file_refusal::none;
      separate = open_cache_file(cache_, where.path, refused);
      if (!separate) {
        reason = refused_reason(refused);
        return status::failure("its metadata file " + where.path + " is " +
                               std::string(refusal_text(refused)));
      }
      from = &*separate;
      size = separate->size;
    }
    if (size > mozilla_max_metadata) {
      return status::failure("its metadata entry of " + std::to_string(size) +
                             " bytes is larger than " + std::to_string(mozilla_max_metadata));
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (read_at(*from, where.offset, bytes.data(), bytes.size()) != bytes.size()) {
      return status::failure("its metadata entry cannot be read");
    }
    return {};
  }

  const std::string& map_path() const { return map_path_; }

 private:
  const cache_folder& cache_;
  std::string dir_;
  const mozilla_map_header& h_;
  std::string map_path_;
  std::array<block_file, block_files> blocks_;
  bool nested_;
};

}  // namespace

status read_mozilla_cache(const std::string& cache_dir, import_summary& s,
                          const response_sink& sink) {
  const std::string map_path = cache_dir + "/" + std::string(mozilla_map_name);
  outcome<random_file> map_file = open_cache_index(map_path, sink);
  if (!map_file) return map_file.error();
  const entry_file map = host_entry_file(*map_file);
  outcome<mozilla_map_header> header = read_mozilla_map_header(map);
  if (!header) return status::failure(map_path + ": " + header.error().message());
  const mozilla_map_header& h = *header;
  auto warn = [&](const std::string& m) { warn_entry(sink, map_path, m); };
  if (h.dirty)
    warn(
        "the browser did not close this cache cleanly; it is read as it is, and its last "
        "entries may be missing or damaged");
  const cache_reader reader(*sink.cache, cache_dir, h, map_path);
  // The answer of the map record `r`, or why it gives none.
  auto answer_at = [&](const mozilla_record& r, import_summary& sum,
                       const response_sink& to) -> std::optional<entry_answer> {
    auto say = [&](const std::string& m) { warn_entry(to, map_path, m); };
    std::string bytes;
    left_out reason = left_out::damaged_entry;
    if (status read = reader.metadata(r, bytes, reason); !read) {
      count_left_out(sum, reason);
      say("the record of hash " + hex(r.hash, 8) + ": " + read.message());
      return std::nullopt;
    }
    outcome<mozilla_entry> parsed = parse_mozilla_entry(bytes, h.order);
    if (!parsed) {
      count_left_out(sum, reason);
      say("the record of hash " + hex(r.hash, 8) + ": " + parsed.error().message());
      return std::nullopt;
    }
    const mozilla_entry& e = *parsed;
    // The entry's own copy of its metadata location is the one it had
    // before it was last written (the browser fills it in first), so
    // only its version can vouch for it.
    if ((e.version >> 16) != major_version) {
      count_left_out(sum, left_out::damaged_entry);
      say("the record of hash " + hex(r.hash, 8) + ": its metadata entry is of version " +
          hex(e.version, 8) + ", not one of this cache");
      return std::nullopt;
    }
    std::string url;
    switch (mozilla_key_url(e.key, url)) {
      case mozilla_key_kind::http:
        break;
      case mozilla_key_kind::form:
        count_left_out(sum, left_out::form_answer);
        return std::nullopt;
      case mozilla_key_kind::other:
        count_left_out(sum, left_out::not_page_or_image);
        return std::nullopt;
    }
    if (!e.request_method.empty() && e.request_method != "GET") {
      count_left_out(sum, left_out::form_answer);
      return std::nullopt;
    }
    std::optional<http_head> head = checked_head(e.response_head, e.data_size, sum, to);
    if (!head) return std::nullopt;
    body_source body;
    if (e.data_size == 0) {
      body = body_source{reader.map_path(), 0, 0};
    } else if (status placed = reader.place(r.hash, r.data, false, e.data_size, body, reason);
               !placed) {
      count_left_out(sum, reason);
      say(url + ": " + placed.message());
      return std::nullopt;
    }
    // As in cache2, its successor: the newest copy by the time the entry
    // was last written, the response dated by its last fetch.
    const std::int64_t written = e.last_modified != 0 ? e.last_modified : e.last_fetched;
    std::optional<std::int64_t> fetched;
    if (e.last_fetched != 0) fetched = std::int64_t{e.last_fetched};
    return answer_of(std::move(url), *head, e.response_head, body, written, fetched);
  };
  // A record's place: its hash and metadata location, and its data
  // location; all a reading of its entry needs.
  auto record_at = [](const entry_place& at) {
    mozilla_record r;
    r.hash = static_cast<std::uint32_t>(at.a >> 32);
    r.meta = static_cast<std::uint32_t>(at.a);
    r.data = static_cast<std::uint32_t>(at.b);
    return r;
  };
  newest_by_place n([&](const entry_place& at, import_summary& sum,
                        const response_sink& to) { return answer_at(record_at(at), sum, to); },
                    sink);
  // The map holds each hash once; a lying one that repeats a hash would
  // have the same separate files read over and over.
  open_table<hash_rules> hashes_read;
  const status walked = walk_mozilla_map(map, h, [&](const mozilla_record& r) {
    ++s.entries;
    if (sink.counted) sink.counted();
    if (!first_of_hash(hashes_read, r.hash)) {
      count_left_out(s, left_out::damaged_entry);
      warn("a second record of hash " + hex(r.hash, 8));
      return;
    }
    if (std::optional<entry_answer> a = answer_at(r, s, sink))
      n.offer(*a, entry_place{std::uint64_t{r.hash} << 32 | r.meta, r.data}, s);
  });
  if (!walked) warn(walked.message());
  return n.hand_on(s, [&](const entry_place& at) {
    warn("the record of hash " + hex(record_at(at).hash, 8) +
         " changed while it was imported: the browser may still be running and writing it; "
         "close the browser and import again");
  });
}

}  // namespace tarnwick
