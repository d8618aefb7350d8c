// The keys and records of a Netscape 2, 3 or 4 cache index.
//
// Key: int32 total size, int32 URL length (NUL included), the URL with its
// fragment stripped and its NUL, int32 post-data hash length (0 or 16) and
// that many bytes. Keys beginning "INT_" hold the cache's own settings.
//
// Record: every integer little-endian whatever the machine. A fixed start
// (int32 total size = the value's size, int32 version, last_modified,
// last_accessed and expires as time_t, uint32 content_length, byte
// is_netsite, time_t lock_date), the file name as a string (int32 length
// with NUL, 0 for none, then the bytes), int32 filename_len, byte
// is_relative_path, then the security fields of the version, int32 method,
// the strings post_headers, content_type, content_encoding and charset,
// byte incomplete_file, uint32 real_content_length; version 5 adds the
// string page_services_url. The browser writes a time_t as four bytes and
// steps over sizeof(time_t), so a 64-bit build leaves four zero bytes after
// each; the record ends in zero padding (it is sized by the in-memory
// structure).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnwick {

/// Navigator 3's record layout (key size, secret key size, cipher, certificate).
constexpr std::int32_t netscape_version_3 = 3;
/// Communicator 4's (one block of security information).
constexpr std::int32_t netscape_version_5 = 5;
/// The browser refuses any length above this as a damaged database.
constexpr std::uint32_t netscape_max_length = 10000;
/// Length of the MD5 hash of the post data in the key of a POST entry.
constexpr std::uint32_t netscape_post_hash_size = 16;

/// A cache entry's key.
struct netscape_key {
  std::string url;
  bool post = false;  // the answer to a form sent with POST
};

/// Splits a key: the entry's key, nothing for one of the browser's
/// settings, or what is wrong with a damaged one.
outcome<std::optional<netscape_key>> parse_netscape_key(std::string_view key);

/// The fields of a record that an import uses.
struct netscape_record {
  std::int32_t version = 0;
  unsigned time_width = 4;          // bytes per time_t in the writer's build
  std::uint32_t last_modified = 0;  // seconds since 1970, 0 for none
  std::uint32_t content_length = 0;
  std::string filename;
  bool is_relative_path = false;
  std::int32_t method = 0;
  std::string content_type;
  std::string content_encoding;
  std::string charset;
  bool incomplete_file = false;
  std::uint32_t real_content_length = 0;
};

/// Reads a record, trying four- and eight-byte time_t in turn and taking
/// the one whose fields end in nothing but zero padding. A failure says
/// why (an unknown version by its number, a size that does not match, a
/// record cut short, a length beyond netscape_max_length).
outcome<netscape_record> parse_netscape_record(std::string_view value);

}  // namespace tarnwick
