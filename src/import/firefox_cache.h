// A Firefox cache2 folder as a producer of cached responses: every file of
// its entries/ folder read as one entry (cache2.h), its stored head checked,
// and each URL handed on once, from its newest copy.
#pragma once

#include <string>

#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

/// Reads the cache2 folder `cache_dir` and hands its pages and images on,
/// counting entries and those left out here in `s`. A failure when its
/// entries folder cannot be read or `take` stopped.
status read_firefox_cache(const std::string& cache_dir, import_summary& s,
                          const response_sink& sink);

}  // namespace tarnwick
