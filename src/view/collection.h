// The collection as the viewer sees it: the program's own configuration
// reader and index readers fill it, and every name a browser asks for is
// checked against it. All use of the program's core goes through here and
// through link_map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "store/entry.h"

namespace tarnwick::view {

/// One collected page and the fragments that links into it carry (each
/// once, with its '#'); the page index lists a fragment as an entry of its
/// own under the page's local name.
struct page_row {
  const entry* page = nullptr;
  std::vector<std::string> fragments;
};

/// An image link the last run of tarnwick could not resolve.
struct missing_image {
  std::string url;
  std::string page;  // the local name of the page that holds the link
};

/// The most not-found records kept from the report. The report holds one
/// for every image link that missed, millions in a big collection; the
/// rest are counted, and the start page points to the file for them.
constexpr std::size_t max_report_records = 10000;

/// What "tarnwick.rpt" in the current directory says.
struct report_lists {
  bool present = false;
  std::vector<missing_image> not_found;  // the first max_report_records
  std::size_t not_found_total = 0;
  std::vector<std::string> orphan_images, orphan_pages;
};

struct collection {
  std::unique_ptr<file_system> fs;
  std::mutex fs_lock;    // the file system keeps a listing cache: one caller at a time
  std::string pagedir;   // DOS prefix of the collection's files, as configured
  std::string host_dir;  // the same directory on the host, for messages
  entry_store store;
  std::vector<page_row> pages;       // page index order
  std::vector<const entry*> images;  // image index order, each name once
  report_lists report;
};

/// Loads the collection in the host directory `dir`, or, without one, the
/// output directory that "tarnwick.cfg" in the current directory names (as
/// tarnwick reads it). On failure returns null and leaves one line in
/// `error`. The report is read from "tarnwick.rpt" in the current directory.
std::unique_ptr<collection> load_collection(const std::optional<std::string>& dir,
                                            std::string& error);

/// Reads the report's not-found records and orphan sections (each orphan's
/// name once, in the order of its first line).
report_lists read_report(in_file& in);

/// Builds the page rows: fragment entries folded into their page, and
/// entries under an image's local name (a fragment link to an image) left
/// to the image.
std::vector<page_row> fold_pages(entry_store& st);

/// The entry a name stands for: a plain 8.3 name, no device, that the page
/// or the image index lists, compared ignoring letter case as the program
/// compares local names. Null for any other name.
const entry* listed_file(entry_store& st, std::string_view name);

/// The entry a request is for. Both the path as decoded and the request's
/// path as sent (before any percent-decoding) must be "/" followed by the
/// same listed name; anything else (a second '/', "..", an escape, a NUL,
/// an unlisted name) is for nothing.
const entry* requested_file(entry_store& st, std::string_view decoded_path,
                            std::string_view raw_target);

/// True when the page index lists the name (the file is a page).
bool is_page(entry_store& st, const entry& e);

/// The original URL of an entry: its site, directory, name and extension
/// run together, as the page index splits them, and its fragment.
std::string original_url(const entry& e);

/// Opens a listed file of the collection, never through a symbolic link;
/// nothing when the index gives a name that is no plain 8.3 name.
opened_file open_listed(collection& c, const entry& e);

}  // namespace tarnwick::view
