// Directory listings by host path, for the companion programs that search a
// browser's profile for its cache. Symbolic links are reported as such and
// never followed, so a search cannot loop or leave the folder it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class dir_item_kind : std::uint8_t { file, directory, other };

/// One name in a directory.
struct dir_item {
  std::string name;
  dir_item_kind kind = dir_item_kind::other;  // a symbolic link is `other`
  std::uint64_t size = 0;                     // of a regular file
};

/// The names in a directory (without "." and ".."), sorted by name;
/// nullopt when it cannot be read.
std::optional<std::vector<dir_item>> list_directory(const std::string& host_path);

/// Called with each name of a directory and its kind.
using dir_name_fn = std::function<void(std::string_view name, dir_item_kind kind)>;

/// Calls `each` with every name in a directory (without "." and ".."), in
/// the host's own order, holding none of them: the kind comes with the name
/// where the host gives it there, and a symbolic link is `other` as in
/// list_directory. False when the directory cannot be read to its end.
bool read_directory_names(const std::string& host_path, const dir_name_fn& each);

}  // namespace tarnwick
