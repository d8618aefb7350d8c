// The start page: the collection at a glance, with a filter, in pages of a
// sensible size; and the same page as the index of an exported copy, where
// the page's script pages the lists from data files beside it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "view/collection.h"
#include "view/escape.h"
#include "view/page_facts.h"

namespace tarnwick::view {

/// The rows a list shows at once.
constexpr std::size_t rows_per_list = 100;
constexpr std::size_t images_per_grid = 60;
/// The rows of one list in one data file of an exported copy: few enough
/// that a page of rows is read quickly, many enough that a filter over a big
/// collection reads few files.
constexpr std::size_t export_rows_per_file = 3000;

/// Where the start page's style sheet and script are served. No collected
/// file's name holds a '/', so these never stand for one.
constexpr std::string_view style_sheet_path = "/-/start.css";
constexpr std::string_view script_path = "/-/start.js";
/// Their names beside an exported copy's start page, and the folder of its
/// data files.
constexpr std::string_view style_sheet_file = "start.css";
constexpr std::string_view script_file = "start.js";
constexpr std::string_view data_folder = "data";

/// The policy the served start page comes with: nothing but its own style
/// sheet, script, thumbnails and filter requests.
constexpr std::string_view start_page_policy =
    "default-src 'none'; style-src 'self'; script-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

/// The same for an exported copy's start page, which no server sends: in
/// the page itself. Its data files are scripts beside it.
constexpr std::string_view export_page_policy =
    "default-src 'none'; style-src 'self'; script-src 'self'; img-src 'self'; "
    "form-action 'none'; base-uri 'none'";

/// What a request for the start page asks: the filter, and which page of
/// each list (1-based; 0 or past the end shows the nearest).
struct start_query {
  std::string filter;
  std::size_t pages_at = 1, images_at = 1, missing_at = 1, orphans_at = 1;
};

/// Served: links are "/NAME", the pagers and the filter ask the server.
/// Exported: links are "NAME", the first page of each list is in the page,
/// and the script reads the rest from the data files.
enum class page_mode { served, exported };

/// The start page's HTML (UTF-8).
std::string render_start_page(const collection& c, facts_cache& facts, const start_query& q,
                              page_mode mode);

/// True when render_start_page(c, facts, q, served) gives the same bytes
/// now as at any later call while `facts` lives, so the page may be made
/// once and kept. A row's facts, once read, never change; a filter looks
/// at the titles read so far, so a filtered page lasts only once every
/// page's facts are read.
bool start_page_lasts(const collection& c, const facts_cache& facts, const start_query& q);

/// The style sheet of the start page.
std::string_view start_page_style();
/// The script of the start page, its case folding table first.
const std::string& start_page_script();

/// Hands each data file of an exported start page to `put`: its name below
/// data_folder and its text. Stops at the first false from `put`; false then.
bool write_start_page_data(const collection& c, facts_cache& facts,
                           const std::function<bool(const std::string&, const std::string&)>& put);

/// The collection's own name for an exported copy: the last component of
/// its directory, without the path that led to it.
std::string collection_name(std::string_view host_dir);

/// True when `text` holds `filter`, letter case folded as fold_text folds it.
bool matches(std::string_view text, std::string_view filter);

}  // namespace tarnwick::view
