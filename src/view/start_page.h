// The start page: the collection at a glance, with a filter, in pages of a
// sensible size; and the same page as the index of an exported copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "view/collection.h"
#include "view/page_facts.h"

namespace tarnwick::view {

/// The rows a list shows at once on the served start page.
constexpr std::size_t rows_per_list = 100;
constexpr std::size_t images_per_grid = 60;

/// What a request for the start page asks: the filter, and which page of
/// each list (1-based; 0 or past the end shows the nearest).
struct start_query {
  std::string filter;
  std::size_t pages_at = 1, images_at = 1, missing_at = 1, orphans_at = 1;
};

/// Served: links are "/NAME", lists are paged, the filter also asks the
/// server. Exported: links are "NAME", every row is shown, and the filter
/// works in the page alone.
enum class page_mode { served, exported };

/// The start page's HTML (UTF-8).
std::string render_start_page(collection& c, facts_cache& facts, const start_query& q,
                              page_mode mode);

/// Text for HTML: the five characters HTML reserves escaped, and bytes that are
/// not UTF-8 taken as ISO-8859-1, the character set of the pages of the
/// browser's time.
std::string html_text(std::string_view bytes);

/// True when `text` holds `filter`, ignoring ASCII letter case.
bool matches(std::string_view text, std::string_view filter);

}  // namespace tarnwick::view
