// Files the store replaces whole (the indexes, the history): each is written
// beside its final name and renamed into place only when all of it was
// written, so a full disk or a broken write leaves the previous file whole.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/stream.h"
#include "store/messages.h"

namespace tarnwick {

/// What is appended to a file's path for the new file written first.
constexpr std::string_view new_file_suffix = ".new";

/// Opens the new file beside `path`; closed when it cannot be created or
/// when `path` itself could not be replaced (read-only, a directory).
out_file open_fresh(file_system& fs, const std::string& path);

/// Closes `out`, the new file opened beside `path`, and renames it over
/// `path`. When the close or the rename fails, the new file is removed and
/// a warning says that the previous `what` ("index", "history") is kept.
void put_fresh_in_place(const platform& host, out_file& out, const std::string& path,
                        std::string_view what);

/// A new file opened beside its final path (closed: it is not to be made).
struct fresh_file {
  out_file& out;
  const std::string& path;
};

/// Closes the new index files and renames each over its path, but only when
/// every one of them was opened and written whole. Otherwise each new file
/// is removed, every previous index is kept, and a warning names each one
/// that failed and each one kept for the others' sake.
void put_fresh_together(const platform& host, std::span<fresh_file> files);

}  // namespace tarnwick
