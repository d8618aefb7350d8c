// A Chromium Simple Cache folder as a producer of cached responses: every
// "%016llx_0" file read as one entry (simple_cache.h), its stored head
// checked, and each URL handed on once, from its newest copy. The "_1"
// files (stream 2: data the browser derived, such as compiled code) and
// "_s" files (sparse data of ranges) hold no pages or images.
#pragma once

#include <string>

#include "import/netscape_cache.h"
#include "import/summary.h"

namespace tarnwick {

/// True for "%016llx_0", lower-case hexadecimal.
bool is_simple_entry_name(std::string_view name);

/// Reads the Simple Cache folder `cache_dir` and hands its pages and images
/// on, counting entries and those left out here in `s`. False with a
/// message when the folder cannot be read or `take` stopped.
bool read_chromium_cache(const std::string& cache_dir, import_summary& s, const response_sink& sink,
                         std::string& message);

}  // namespace tarnwick
