// Builds the keys and records of a Netscape 2-4 cache index the way the
// browser lays them out, for the test fixtures and the benchmark cache.
// Every integer little-endian; a time_t written as four bytes and stepped
// over by its width; the record padded with zeros as the browser sizes it
// by its in-memory structure.
#pragma once

#include <cstdint>
#include <string>

namespace nsfix {

inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_time(std::string& s, std::uint32_t v, unsigned width) {
  put32(s, v);
  s.append(width - 4, '\0');
}

// A string: its length with the NUL (0 for none), then the bytes and NUL.
inline void put_string(std::string& s, const std::string& v) {
  if (v.empty()) {
    put32(s, 0);
    return;
  }
  put32(s, static_cast<std::uint32_t>(v.size() + 1));
  s += v;
  s += '\0';
}

inline void put_block(std::string& s, const std::string& v) {
  put32(s, static_cast<std::uint32_t>(v.size()));
  s += v;
}

/// The key of a URL; a POST entry carries a 16-byte hash of its data.
inline std::string key_bytes(const std::string& url, bool post = false) {
  std::string k;
  std::uint32_t size = 4 + 4 + static_cast<std::uint32_t>(url.size() + 1) + 4 + (post ? 16 : 0);
  put32(k, size);
  put32(k, static_cast<std::uint32_t>(url.size() + 1));
  k += url;
  k += '\0';
  put32(k, post ? 16 : 0);
  if (post) k.append("0123456789abcdef");
  return k;
}

struct record_fields {
  int version = 5;
  unsigned time_width = 4;
  std::uint32_t content_length = 0;
  std::string filename;
  bool relative = true;
  std::int32_t method = 0;
  std::string post_headers;
  std::string content_type = "text/html";
  std::string content_encoding;
  std::string charset;
  bool incomplete = false;
  std::uint32_t real_content_length = 0;
  std::string cipher;            // version 3
  std::string certificate;       // version 3
  std::string sec_info;          // version 5
  std::string page_services_url; // version 5
  std::size_t padding = 96;      // zero bytes after the fields
};

/// The record, its size field equal to its whole length.
inline std::string record_bytes(const record_fields& r) {
  std::string b;
  put32(b, 0);  // size, set below
  put32(b, static_cast<std::uint32_t>(r.version));
  put_time(b, 850000000, r.time_width);  // last_modified
  put_time(b, 850000100, r.time_width);  // last_accessed
  put_time(b, 0, r.time_width);          // expires
  put32(b, r.content_length);
  b += '\0';  // is_netsite
  put_time(b, 0, r.time_width);  // lock_date
  put_string(b, r.filename);
  put32(b, static_cast<std::uint32_t>(r.filename.size()));
  b += r.relative ? '\1' : '\0';
  if (r.version == 3) {
    put32(b, r.cipher.empty() ? 0 : 1);  // security_on
    put32(b, r.cipher.empty() ? 0 : 128);
    put32(b, r.cipher.empty() ? 0 : 40);
    put_string(b, r.cipher);
    put_block(b, r.certificate);
  } else {
    put32(b, r.sec_info.empty() ? 0 : 1);
    put_block(b, r.sec_info);
  }
  put32(b, static_cast<std::uint32_t>(r.method));
  put_string(b, r.post_headers);
  put_string(b, r.content_type);
  put_string(b, r.content_encoding);
  put_string(b, r.charset);
  b += r.incomplete ? '\1' : '\0';
  put32(b, r.real_content_length);
  if (r.version == 5) put_string(b, r.page_services_url);
  b.append(r.padding, '\0');
  std::string size;
  put32(size, static_cast<std::uint32_t>(b.size()));
  b.replace(0, 4, size);
  return b;
}

/// One pair in the stream the database writer reads: u32 key length, key,
/// u32 value length, value.
inline void add_pair(std::string& stream, const std::string& key, const std::string& value) {
  put32(stream, static_cast<std::uint32_t>(key.size()));
  stream += key;
  put32(stream, static_cast<std::uint32_t>(value.size()));
  stream += value;
}

}  // namespace nsfix
