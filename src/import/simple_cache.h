// Chromium's Simple Cache (its default disk cache on Linux): one file
// "%016llx_0" per entry, named by a hash of the key, all integers
// little-endian:
//   header: magic 0xfcfb6d1ba7725c30 (8), version, key length, key hash,
//   padding (4 each) | key | stream 1 (the body) | EOF record of stream 1 |
//   stream 0 (the response info) | SHA-256 of the key, when the last EOF
//   record's flags say so | EOF record of stream 0
// An EOF record is magic 0xf4fa6f45970d41d8 (8), flags, crc32, stream size,
// padding (4 each). The file is read from its end: the last record gives
// stream 0's size, which places the first record. The first record's own
// stream size is not used (the browser leaves it 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "import/entry_file.h"

namespace tarnwick {

constexpr std::uint64_t simple_initial_magic = 0xfcfb6d1ba7725c30ull;
constexpr std::uint64_t simple_final_magic = 0xf4fa6f45970d41d8ull;
/// The entry file version whose layout this reader knows.
constexpr std::uint32_t simple_known_version = 5;
constexpr std::uint32_t simple_flag_crc32 = 1;
constexpr std::uint32_t simple_flag_key_sha256 = 2;
constexpr std::size_t simple_header_size = 24;
constexpr std::size_t simple_eof_size = 24;
constexpr std::size_t simple_key_sha256_size = 32;
/// Keys longer than this are not read (no URL that long fits a table line).
constexpr std::uint32_t simple_max_key = 64 * 1024;
/// Response infos longer than this are not read.
constexpr std::uint32_t simple_max_stream0 = 1024 * 1024;

enum class simple_status {
  ok,
  cut_short,        // the file ends before a record it must hold
  not_an_entry,     // no header magic, or no EOF record where one must be
  unknown_version,  // a file version this reader does not know (see `version`)
  key_too_long,     // a key beyond simple_max_key
  too_large,        // stream 0 beyond simple_max_stream0
  bad_layout,       // sizes that do not fit together
  bad_response,     // stream 0 is no response info this reader knows
};

/// What stream 0 (the pickled response info) says.
struct simple_response {
  bool ok = false;
  std::uint32_t flags = 0;
  std::uint32_t extra_flags = 0;
  std::int64_t response_time = 0;  // microseconds since 1601-01-01 UTC
  std::string headers;             // "HTTP/1.1 200 OK\0Name: value\0...\0"
  bool truncated = false;          // the body was cut off when it was stored
  bool shared_dictionary = false;  // the body needs a dictionary to decode
};

/// Reads a response info pickle as the browser's HttpResponseInfo does, up
/// to and including the headers: payload size; flags (version in the low 8
/// bits, bit 31: an extra flags word follows); request and response time;
/// the original response time when extra flag 4 says so; the headers as a
/// length-prefixed string. Fields are 4-byte aligned.
simple_response parse_response_pickle(std::string_view stream0);

/// The URL of a key "credential/upload/[isolation key ]URL" (older keys
/// lack one or both numbers): an isolation key begins with "_dk_" and holds
/// sites separated by spaces, so the URL is what follows the last space.
/// "" for an isolation key without one.
std::string simple_key_url(std::string_view key);

/// One entry file, read.
struct simple_entry {
  simple_status status = simple_status::cut_short;
  std::uint32_t version = 0;
  std::string key;
  std::string url;
  std::uint64_t body_offset = 0;  // stream 1 is bytes body_offset..+body_size
  std::uint64_t body_size = 0;
  simple_response response;
};

/// Reads the header, the key, both EOF records and stream 0 of one "_0"
/// file; at most about simple_max_key + simple_max_stream0 bytes.
simple_entry read_simple_entry(const entry_file& file);

/// A short description of a status, for messages.
const char* simple_status_text(simple_status s);

}  // namespace tarnwick
