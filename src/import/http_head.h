// The stored response head of a cached entry: its status line and headers.
// Firefox keeps them as lines ended by CR LF, Chromium as strings ended by
// NUL; both are read here the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

/// What the import needs of a response head.
struct http_head {
  int status = 0;        // the status code of the status line
  std::string type;      // Content-Type, cut at its first ';', trimmed, lower case
  std::string encoding;  // Content-Encoding, trimmed, lower case ("" for none)
  std::optional<std::uint64_t> content_length;  // Content-Length, when a number
};

/// Parses a status line ("HTTP/1.1 200 OK") and the header lines after it,
/// each ended by CR LF, LF or NUL. nullopt when the first line is no HTTP
/// status line. The first Content-Type, Content-Encoding and Content-Length
/// count.
std::optional<http_head> parse_http_head(std::string_view raw);

}  // namespace tarnwick
