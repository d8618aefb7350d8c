// A walk over a directory in the order of its names, as list_directory
// sorts them, that holds a bounded number of names however many the
// directory has: it reads the directory once per batch, keeping only the
// smallest names after the last one it handed on. An import of a cache of a
// million entry files stays as small as one of a thousand, at the price of
// one more reading of the names (no file is opened) per batch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/host_dirs.h"

namespace tarnwick {

/// The most names a walk holds at once. A reading of the names costs some
/// 20 ns a name, so a walk of a million names reads them 61 times in about
/// a second, against a minute for opening each entry file once.
constexpr std::size_t walk_batch_names = 16384;

/// How a walk ended.
enum class walk_end : std::uint8_t {
  done,        // every name handed on
  unreadable,  // a reading of the directory failed
  stopped,     // `each` returned false
};

/// Called with each name of a walk and its kind; false stops the walk.
using walk_fn = std::function<bool(std::string_view name, dir_item_kind kind)>;

/// One reading of every name, as read_directory_names gives them; false
/// when it failed.
using name_reading = std::function<bool(const dir_name_fn& each)>;

/// Hands every name that `read` gives on to `each`, in ascending byte order,
/// holding at most 2 * `batch` names at a time (`batch` at least 1). A name
/// that comes or goes between two readings is handed on when a later batch
/// reaches it, or not at all; none is handed on twice.
walk_end walk_sorted(const name_reading& read, const walk_fn& each,
                     std::size_t batch = walk_batch_names);

/// walk_sorted over the names of the directory at `host_path`.
walk_end walk_directory(const std::string& host_path, const walk_fn& each,
                        std::size_t batch = walk_batch_names);

}  // namespace tarnwick
