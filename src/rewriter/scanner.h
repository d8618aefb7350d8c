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
/// Returns true when the copy differs from the page (a handler rewrote a
/// tag or a tag was dropped); false when every byte went out as it came in.
bool scan_page(run& r, in_file& in, out_file& out);

/// Rewrites the page pagedir + filename in place through the temporary file.
/// A page the scan left unchanged is not replaced: the temporary file is
/// removed and the page stays as it is.
void parse(run& r, const std::string& filename);

/// Rewrites every page of the page list not yet processed in this run.
void page_pass(run& r);

}  // namespace tarnwick
