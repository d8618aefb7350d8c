// What the importers of today's browser caches (Firefox cache2, Chromium
// Simple Cache) share: which stored answers make table lines, and the rule
// that a URL cached more than once (in several partitions: one per site
// that embedded it) is written once, from its newest copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/cached_response.h"
#include "import/http_head.h"
#include "import/netscape_cache.h"
#include "import/summary.h"

namespace tarnwick {

/// True for the types tarnwick makes use of: text/html and text/plain are
/// pages, image/... are images. `type` is a table type (no parameters).
bool wanted_type(std::string_view type);

/// Why an answer with this head and a stored body of `body_size` bytes is
/// left out, or nullopt when it makes a table line: a status other than
/// 200; a type tarnwick does not use; a body shorter than its
/// Content-Length, or one the browser marked cut off (`truncated`).
std::optional<left_out> check_answer(const http_head& head, std::uint64_t body_size,
                                     bool truncated);

/// The answers to be written, one per URL.
struct newest_responses {
  std::vector<cached_response> kept;
  std::vector<std::int64_t> times;  // of each kept answer, seconds since 1970
  std::unordered_map<std::string, std::size_t> by_url;
};

/// Keeps `r`, stored at `time`, unless a copy of its URL at least as new is
/// kept already; the copy that loses is counted as an older copy.
void keep_newest(newest_responses& n, cached_response r, std::int64_t time, import_summary& s);

/// Hands every kept answer on, in the order their URLs were first seen.
/// False when the sink stopped.
bool hand_on(const newest_responses& n, const response_sink& sink);

}  // namespace tarnwick
