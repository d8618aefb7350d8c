// A Chromium Simple Cache folder as a producer of cached responses: every
// "%016llx_0" file read as one entry (simple_cache.h), its stored head
// checked, and each URL handed on once, from its newest copy. The "_1"
// files (stream 2: data the browser derived, such as compiled code) and
// "_s" files (sparse data of ranges) hold no pages or images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "import/browser_responses.h"
#include "import/netscape_cache.h"
#include "import/simple_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

/// True when the key's upload number is not 0: the answer to a form.
bool is_upload_key(std::string_view key);

/// What every Chromium backend (Simple Cache, block files, SQL) makes of
/// one whole entry: its key `key` (whose URL is `url`) and stored response
/// are checked, and give the answer with its body at `body` of `body_size`
/// bytes, or nullopt once counted (and said, naming `where`) as left out.
std::optional<entry_answer> chromium_answer(const std::string& where, std::string_view key,
                                            const std::string& url, const simple_response& response,
                                            const body_source& body, std::uint64_t body_size,
                                            import_summary& s, const response_sink& sink);

/// chromium_answer's answer kept in `n`, unless a newer copy is kept already.
void take_chromium_answer(const std::string& where, std::string_view key, const std::string& url,
                          const simple_response& response, const body_source& body,
                          std::uint64_t body_size, import_summary& s, newest_responses& n,
                          const response_sink& sink);

/// True for "%016llx_0", lower-case hexadecimal.
bool is_simple_entry_name(std::string_view name);

/// Reads the Simple Cache folder `cache_dir` and hands its pages and images
/// on, counting entries and those left out here in `s`. A failure when
/// the folder cannot be read or `take` stopped.
status read_chromium_cache(const std::string& cache_dir, import_summary& s,
                           const response_sink& sink);

}  // namespace tarnwick
