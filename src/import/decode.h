// Body decoding: a body stored as the server sent it (Content-Encoding) is
// turned into what the server meant, streaming: gzip and deflate through
// zlib, br through brotli, zstd through libzstd.
#pragma once

#include <string_view>

#include "platform/stream.h"

namespace tarnwick {

enum class body_encoding : std::uint8_t { identity, gzip, deflate, br, zstd, unknown };

/// The largest window a zstd body may ask for (8 MiB, what the browsers
/// accept); a frame asking for more is not decoded, so memory stays bounded.
constexpr int zstd_max_window_log = 23;

/// The encoding a Content-Encoding value names, ignoring case and spaces:
/// "" and "identity", "gzip" and "x-gzip", "deflate", "br", "zstd"; anything
/// else (a list of several, a dictionary-compressed "dcb" or "dcz") unknown.
body_encoding encoding_of(std::string_view content_encoding);

enum class decode_result : std::uint8_t { ok, damaged, write_failed };

/// Copies the body from `in` to `out`, decoding it. `limit` bytes are read
/// at most (a stretch of a larger file). A gzip body may hold several
/// members; a deflate body may come with or without its zlib wrapper.
/// damaged: the encoded stream is broken or ends early.
decode_result decode_body(in_file& in, std::uint64_t limit, body_encoding enc, out_file& out);

}  // namespace tarnwick
