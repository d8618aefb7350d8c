// Body decoding: a body stored as the server sent it (Content-Encoding) is
// turned into what the server meant, streaming, through zlib. Further
// encodings (br, zstd) belong here beside gzip and deflate.
#pragma once

#include <string_view>

#include "platform/stream.h"

namespace tarnwick {

enum class body_encoding : std::uint8_t { identity, gzip, deflate, unknown };

/// The encoding a Content-Encoding value names, ignoring case and spaces:
/// "" and "identity", "gzip" and "x-gzip", "deflate"; anything else unknown.
body_encoding encoding_of(std::string_view content_encoding);

enum class decode_result : std::uint8_t { ok, damaged, write_failed };

/// Copies the body from `in` to `out`, decoding it. `limit` bytes are read
/// at most (a stretch of a larger file). A gzip body may hold several
/// members; a deflate body may come with or without its zlib wrapper.
/// damaged: the encoded stream is broken or ends early.
decode_result decode_body(in_file& in, std::uint64_t limit, body_encoding enc, out_file& out);

}  // namespace tarnwick
