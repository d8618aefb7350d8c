// A Chromium block-file cache folder (index, data_0 ..., f_XXXXXX) as a
// producer of cached responses: every entry of the index's chains read
// (blockfile.h), its stored response checked as every Chromium backend's
// is, and each URL handed on once, from its newest copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "import/blockfile.h"
#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/host_files.h"
#include "platform/status.h"
#include "platform/stream.h"

namespace tarnwick {

/// The files of the cache folder held open, each opened beneath it with no
/// link followed (open_cache_file); a name is matched case-blind when the
/// browser's own spelling is not there. `folder` must outlive the opener.
blockfile_opener host_blockfile_opener(const cache_folder& folder);

/// What reads a body of `size` bytes at `offset` of the file at a host path.
using body_opener = std::function<std::function<std::unique_ptr<byte_source>()>(
    const std::string& path, std::uint64_t offset, std::uint64_t size)>;

/// Reads the block-file cache through `open` (whose files lie in
/// `cache_dir`, where the bodies are then read from: at `path_of(name)`
/// and through `open_body` when given) and hands its pages and images on,
/// counting entries and those left out in `s`. A failure when the index
/// cannot be read or `take` stopped.
status read_blockfile_entries(const std::string& cache_dir, const blockfile_opener& open,
                              import_summary& s, const response_sink& sink,
                              const std::function<std::string(const std::string&)>& path_of = {},
                              const body_opener& open_body = {});

/// read_blockfile_entries over the files of `cache_dir`, which is the
/// sink's cache folder: every file is opened beneath it.
status read_blockfile_cache(const std::string& cache_dir, import_summary& s,
                            const response_sink& sink);

}  // namespace tarnwick
