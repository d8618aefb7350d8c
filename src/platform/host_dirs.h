// Directory listings by host path, for the companion programs that search a
// browser's profile for its cache. Symbolic links are reported as such and
// never followed, so a search cannot loop or leave the folder it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace tarnwick
