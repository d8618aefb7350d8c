// A static copy of the collection that opens from disk in any browser.
#pragma once

#include <string>

#include "view/collection.h"

namespace tarnwick::view {

/// The start page's name in an exported copy.
constexpr const char* export_index_name = "index.html";

/// What an export did.
struct export_result {
  bool ok = false;
  std::string error;  // one line when !ok
  std::size_t pages = 0, images = 0;
  std::size_t missing = 0;  // listed files that could not be read
};

/// Writes into the host directory `dest`, which is created (its parent must
/// exist) or must be empty: every page with its local links made relative,
/// every image as it is, and "index.html", the start page. Nothing is
/// written anywhere else.
export_result export_copy(collection& c, const std::string& dest);

}  // namespace tarnwick::view
