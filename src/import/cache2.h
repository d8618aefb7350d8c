// Firefox's disk cache (cache2): one file per entry in cache2/entries/,
// named by the SHA-1 of the entry's key.
//
// An entry file holds the body as it came over the wire, then the metadata,
// all integers big-endian:
//   body | hash (4) | one 2-byte hash per 256 KiB chunk of the body |
//   header: version, fetch count, last fetched, last modified, frecency,
//   expiration, key size, flags (4 each; version 1 has no flags) |
//   key, NUL | elements as name NUL value NUL ... | trailer
// The trailer is the metadata's offset (the body's size) in 4 bytes; from
// version 4 on it is preceded by a copy of the version, and the offset's top
// bit marks an encrypted entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "import/entry_file.h"

namespace tarnwick {

/// The versions whose layout this reader knows (1 to 4).
constexpr std::uint32_t cache2_last_known_version = 4;
/// Each chunk of this many body bytes has one 2-byte hash in the metadata.
constexpr std::uint32_t cache2_chunk_size = 256 * 1024;
/// The browser never writes more element bytes than this.
constexpr std::uint32_t cache2_max_elements = 64 * 1024;
/// Keys longer than this are not read (no URL that long fits a table line).
constexpr std::uint32_t cache2_max_key = 64 * 1024;

enum class cache2_status {
  ok,
  cut_short,        // too small for its own trailer and header, or a range past the end
  unknown_version,  // a header version this reader does not know (see `version`)
  encrypted,        // stored encrypted: its key is the browser's alone
  bad_metadata,     // sizes that do not fit the file, elements not in pairs
  key_too_long,     // a key beyond cache2_max_key
  bad_key,          // a key the browser's own key parser would refuse
  bad_alt_data,     // an alt-data element that is not "1;OFFSET,TYPE" within the body
};

/// The tags and URL of a cache2 key ("a,~1,O^a=b,:http://host/").
struct cache2_key {
  bool ok = false;
  std::string url;                // everything after the ':' tag
  bool anonymous = false;         // tag 'a'
  bool is_private = false;        // tag 'p'
  std::string origin_attributes;  // tag 'O', its ",," undone
  std::string id;                 // tag '~', its ",," undone
};

/// Parses a key as the browser's key parser does: tags in ascending order,
/// each ended by ',', a literal ',' inside a value doubled, and the ':' tag
/// last, followed by the URL.
cache2_key parse_cache2_key(std::string_view key);

/// One entry file, read.
struct cache2_entry {
  cache2_status status = cache2_status::cut_short;
  std::uint32_t version = 0;
  std::uint64_t body_size = 0;      // the body is bytes 0 to body_size of the file
  std::uint32_t last_modified = 0;  // seconds since 1970
  std::uint32_t last_fetched = 0;
  std::string key;
  cache2_key parsed_key;
  std::string response_head;   // element "response-head" (CR LF lines)
  std::string request_method;  // element "request-method"
  bool has_alt_data = false;   // the body was cut at alt-data's offset
};

/// Reads the metadata of one entry file. Reads only the metadata, at most
/// about 200 KiB plus 2 bytes per 256 KiB of body, whatever the file says.
cache2_entry read_cache2_entry(const entry_file& file);

/// A short description of a status, for messages.
const char* cache2_status_text(cache2_status s);

}  // namespace tarnwick
