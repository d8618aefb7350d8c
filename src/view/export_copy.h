// A static copy of the collection that opens from disk in any browser.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "view/collection.h"

namespace tarnwick::view {

/// The start page's name in an exported copy.
constexpr const char* export_index_name = "index.html";

/// The most name pairs an export keeps to warn of; the rest are counted.
constexpr std::size_t max_case_warnings = 20;

/// What an export did.
struct export_result {
  status written;  // success, or one line saying why the copy is not whole
  std::size_t pages = 0, images = 0;
  std::size_t missing = 0;  // listed files that could not be read
  // Listed names that differ from an earlier one in letter case only
  // ("a.htm", "A.HTM"): each is exported under its own name where the
  // destination tells letter case apart, and left out where it does not.
  std::size_t case_twins = 0;
  std::size_t case_twins_left_out = 0;
  std::vector<std::string> case_warnings;  // "a.htm and A.HTM", the first few
};

/// How far an export is: files done of all the listed files.
using export_progress = std::function<void(std::size_t done, std::size_t total)>;

/// Writes into the host directory `dest`, which is created (its parent must
/// exist) or must be empty: every page with its local links made relative,
/// every image as it is, and "index.html", the start page, with its style
/// sheet, script and data files. Nothing is written anywhere else, and
/// nothing through a symbolic link. `progress`, when set, is told after
/// each file.
export_result export_copy(const collection& c, const std::string& dest,
                          const export_progress& progress = {});

}  // namespace tarnwick::view
