// The tag scanner: copies a page and hands each tag to the link handlers.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/stream.h"
#include "rewriter/links.h"
#include "run/run.h"
#include "store/entry.h"

namespace tarnwick {

/// The most characters of a tag handed to the handlers.
constexpr std::size_t max_tag_length = 250;

/// Copies `page` from `in` to `out`, handing each tag to the handlers.
/// Returns true when the copy differs from the page (a handler rewrote a
/// tag or a tag was dropped); false when every byte went out as it came in.
/// `before_first_change`, when given, is called once, just before the first
/// tag that does not go out as it came in is written (or dropped): up to
/// then everything written to `out` equals the page's own bytes.
bool scan_page(run& r, const entry* page, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

/// The same with the handlers working in `s` and the tag's text collected
/// in `res`. When `s` keeps the changes back and its record fills up, the
/// scan stops after that tag (s.effects->full).
bool scan_page(handler_scope& s, std::string& res, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

}  // namespace tarnwick
