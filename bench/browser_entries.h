// Builds entry files of Firefox's cache2 and Chromium's Simple Cache the way
// the browsers lay them out, for the test fixtures and the benchmark caches.
// cache2: body, metadata hash, chunk hashes, header, key, elements, trailer,
// every integer big-endian. Simple Cache: header, key, body, EOF record,
// the pickled response info, the key's SHA-256, EOF record, little-endian.
#pragma once

#include <cstdint>
#include <string>

namespace bfix {

inline std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

inline std::string le(std::uint64_t v, int width) {
  std::string s(width, '\0');
  for (int i = 0; i < width; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

/// The elements of a cache2 entry of a plain GET answer with this head
/// (CR LF lines).
inline std::string cache2_elements(const std::string& head) {
  return std::string("request-method\0GET\0response-head\0", 33) + head + std::string(1, '\0');
}

/// A cache2 entry file.
struct cache2_file {
  std::string body = "<html>hi</html>";
  std::uint32_t version = 4;
  std::string key = "O^partitionKey=%28http%2Chost%29,:http://host/a.html";
  std::string elements = cache2_elements("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
  bool two_word_trailer = true;  // versions 4 on
  bool encrypted = false;
  std::int64_t key_size_delta = 0;
  std::uint32_t last_modified = 1700000000;

  std::string bytes() const {
    constexpr std::size_t chunk = 256 * 1024;
    std::string f = body;
    f += be32(0x12345678);  // the metadata hash (not checked)
    std::size_t chunks = (body.size() + chunk - 1) / chunk;
    f += std::string(2 * chunks, '\x11');
    f += be32(version) + be32(3) + be32(last_modified + 100) + be32(last_modified) + be32(99) +
         be32(0) + be32(static_cast<std::uint32_t>(key.size() + key_size_delta));
    if (version != 1) f += be32(0);  // flags
    f += key + '\0' + elements;
    if (two_word_trailer) f += be32(version);
    f += be32(static_cast<std::uint32_t>(body.size()) | (encrypted ? 0x80000000u : 0));
    return f;
  }
};

inline std::string pickle_string(const std::string& s) {
  std::string out = le(s.size(), 4) + s;
  out.resize((out.size() + 3) & ~std::size_t{3}, '\0');
  return out;
}

/// A pickled response info as Chromium 156 writes it.
struct response_pickle {
  std::uint32_t flags = 0x80040003;  // version 3, connection info, extra flags
  std::uint32_t extra_flags = 6;     // proxy chain, original response time
  std::string headers = std::string("HTTP/1.1 200 OK\0Content-Type: text/html\0\0", 42);
  std::int64_t response_time = 13400000000000000;  // microseconds since 1601
  std::int64_t payload_size_delta = 0;

  std::string bytes() const {
    std::string p = le(flags, 4);
    if (flags & 0x80000000u) p += le(extra_flags, 4);
    p += le(13300000000000000, 8) + le(static_cast<std::uint64_t>(response_time), 8);
    if (extra_flags & 4) p += le(13200000000000000, 8);
    p += pickle_string(headers) + pickle_string("127.0.0.1") + le(8080, 2) + std::string(2, '\0') +
         le(1, 4);
    return le(p.size() + payload_size_delta, 4) + p;
  }
};

/// A Simple Cache "_0" entry file.
struct simple_file {
  std::uint32_t version = 5;
  std::string key = "1/0/_dk_http://host http://host http://host/a.html";
  std::string body = "<html>hi</html>";
  std::uint32_t first_eof_size = 0;  // what Chromium writes there
  std::uint32_t last_flags = 3;      // crc32 and key SHA-256
  response_pickle response;
  std::int64_t stream0_size_delta = 0;
  std::int64_t key_length_delta = 0;
  std::uint64_t initial_magic = 0xfcfb6d1ba7725c30ull;
  bool omit_sha = false;

  static std::string eof(std::uint32_t flags, std::uint32_t size) {
    return le(0xf4fa6f45970d41d8ull, 8) + le(flags, 4) + le(0xabcdef01, 4) + le(size, 4) + le(0, 4);
  }
  std::string bytes() const {
    std::string stream0 = response.bytes();
    std::string f =
        le(initial_magic, 8) + le(version, 4) +
        le(static_cast<std::uint64_t>(static_cast<std::int64_t>(key.size()) + key_length_delta),
           4) +
        le(0x1234, 4) + le(0, 4) + key + body + eof(1, first_eof_size) + stream0;
    if ((last_flags & 2) && !omit_sha) f += std::string(32, '\x5a');
    f += eof(last_flags, static_cast<std::uint32_t>(static_cast<std::int64_t>(stream0.size()) +
                                                    stream0_size_delta));
    return f;
  }
};

}  // namespace bfix
