// The link handlers: anchor and image links to local copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/run.h"

namespace tarnwick {

/// The longest resolved link part or local reference; a link that would
/// grow past it is left unchanged and not looked up.
constexpr std::size_t max_part_length = 254;

/// The anchor handler: rewrites an a-tag's href to its local copy.
/// Returns true when it changed res.
bool proc_page(run& r, std::string& res);
/// The image handler: rewrites an img src, reports images with no copy.
/// Returns true when it changed res.
bool proc_img(run& r, std::string& res);
/// Replaces res[start, end) by "file:/" followed by `name`.
void ref_image(std::string& res, std::size_t start, std::size_t end, std::string_view name);

}  // namespace tarnwick
