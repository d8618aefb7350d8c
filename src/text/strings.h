// String helpers of the link handlers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

/// Finds `find` in `src` ignoring ASCII case; on success sets `ptr` to the
/// position just after the first occurrence (relative to src) and returns
/// true; otherwise leaves `ptr` alone.
bool search_word(std::string_view src, std::string_view find, std::size_t& ptr);

/// Puts `src` in front of `dst`.
void prepend(std::string& dst, std::string_view src);

/// Deletes the first n characters of `dst` (all of them when shorter).
void drop_front(std::string& dst, std::size_t n);

}  // namespace tarnwick
