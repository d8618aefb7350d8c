// What the start page tells about a page beyond the index: its title and
// its size. Found by reading the page's first bytes, once per page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "view/collection.h"

namespace tarnwick::view {

struct page_facts {
  bool present = false;  // the file could be opened
  std::uint64_t size = 0;
  std::string title;     // empty when the page has none
};

/// The facts of every page row, found once and shared by the threads that
/// serve requests.
struct facts_cache {
  std::mutex lock;
  std::vector<std::optional<page_facts>> rows;  // one per collection::pages
};

/// How far into a page its title is looked for.
constexpr std::size_t title_search_bytes = 16 * 1024;
/// The most characters of a title kept.
constexpr std::size_t max_title_length = 200;

/// The text of the page's first title element, white space run together
/// and the common character references decoded; empty when there is none
/// in the first title_search_bytes.
std::string page_title(in_file& in);

/// The facts of page row `row`, read from the file the first time.
page_facts facts_of(collection& c, facts_cache& cache, std::size_t row);

}  // namespace tarnwick::view
