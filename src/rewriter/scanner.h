// The page pass and the tag scanner.
#pragma once

#include <cstddef>
#include <string>

#include "driver/run.h"
#include "platform/stream.h"

namespace tarnwick {

/// The most characters of a tag handed to the handlers.
constexpr std::size_t max_tag_length = 250;

/// Copies one page from `in` to `out`, handing each tag to the handlers.
void scan_page(run& r, in_file& in, out_file& out);

/// Rewrites the page pagedir + filename in place through the temporary file.
void parse(run& r, const std::string& filename);

/// Rewrites every page of the page list not yet processed in this run.
void page_pass(run& r);

}  // namespace tarnwick
