// The collection as the viewer sees it: the program's own configuration
// reader and index readers fill it, and every name a browser asks for is
// checked against it. A loaded collection is one consistent state of the
// indexes and the report, never changed once loaded (live_collection
// replaces it whole when the files change). All use of the program's core
// goes through here and through link_map.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "platform/host_dir.h"
#include "platform/status.h"
#include "store/entry.h"

namespace tarnwick::view {

/// One collected page and the fragments that links into it carry (each
/// once, with its '#'); the page index lists a fragment as an entry of its
/// own under the page's local name.
struct page_row {
  const entry* page = nullptr;
  std::vector<std::string> fragments;
  std::string key;  // what the filter looks in, folded: address, file name, fragments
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
  // How many lines of the orphaned pages name each page (folded name): the
  // report names every unreached entry, a page's fragment entries too.
  std::unordered_map<std::string, std::size_t> orphan_page_lines;
};

/// The files a collection is read from, with the stamps they had when it
/// was read: the page index, the image index, the report.
struct watched_files {
  std::vector<std::string> host_paths;
  std::vector<file_stamp> stamps;
};

/// The collection's file system, shared by every loaded state of it: it
/// keeps a listing cache, so one caller at a time.
struct collection_files {
  std::unique_ptr<file_system> fs;
  std::mutex lock;
};

/// A listed name: its entry, and whether the page index lists it.
struct listed_name {
  const entry* file = nullptr;
  bool page = false;
};

struct collection {
  std::shared_ptr<collection_files> files = std::make_shared<collection_files>();
  std::string pagedir;   // DOS prefix of the collection's files, as configured
  std::string host_dir;  // the same directory on the host, for messages
  entry_store store;
  std::vector<page_row> pages;          // page index order
  std::vector<const entry*> images;     // image index order, each name once
  std::vector<std::string> image_keys;  // the filter's text of each image, folded
  report_lists report;
  // Every listed name as it is written: a page's first entry, else an
  // image's. Two names may differ in letter case only.
  std::unordered_map<std::string_view, listed_name> exact_names;
  watched_files watched;
  std::size_t lines_passed_over = 0;  // index lines that give no file to serve
  // The one line a load that went on leaves (an index read in part, lines
  // passed over), or "".
  std::string load_warning;
};

/// Loads the collection in the host directory `dir`, or, without one, the
/// output directory that "tarnwick.cfg" in the current directory names (as
/// tarnwick reads it). A failure is one line; a collection read in part
/// comes with one warning line in its load_warning. The report is read from
/// "tarnwick.rpt" in the current directory.
outcome<std::unique_ptr<collection>> load_collection(const std::optional<std::string>& dir);

/// The stamps the watched files have now.
std::vector<file_stamp> current_stamps(const watched_files& w);

/// Reads the report's not-found records and orphan sections (each orphan's
/// name once, in the order of its first line).
report_lists read_report(in_file& in);

/// True for an entry an index line of tarnwick's gives: a plain 8.3 name,
/// no device, and an address. Any other line is passed over.
bool usable_entry(const entry& e);

/// Builds the page rows: fragment entries folded into their page, and
/// entries under an image's local name (a fragment link to an image) left
/// to the image; entries that are not usable_entry passed over. A fragment
/// entry joins the page of its exact name, or else
/// of its name in any letter case.
std::vector<page_row> fold_pages(entry_store& st);

/// Fills what the lookups and the filter need from the store and the
/// report: the page rows, the images, their filter text, the exact names.
void index_collection(collection& c);

/// The entry a name stands for: a plain 8.3 name, no device, that the page
/// or the image index lists: the entry of that exact name when there is
/// one, else one whose name differs in letter case only (as the program
/// compares local names). Null for any other name.
const entry* listed_file(const collection& c, std::string_view name);

/// The entry a request is for. Both the path as decoded and the request's
/// path as sent (before any percent-decoding) must be "/" followed by the
/// same listed name; anything else (a second '/', "..", an escape, a NUL,
/// an unlisted name) is for nothing.
const entry* requested_file(const collection& c, std::string_view decoded_path,
                            std::string_view raw_target);

/// True when the page index lists the entry's name (the file is a page).
bool is_page(const collection& c, const entry& e);

/// The page names of the report's orphaned pages that are orphaned as the
/// page list shows them: a page none of whose entries was reached. A page
/// reached while some of its fragment entries were not is no orphan, and an
/// entry under an image's name is the image's.
std::vector<std::string> orphaned_page_rows(const collection& c);

/// The original URL of an entry: its site, directory, name and extension
/// run together, as the page index splits them, and its fragment.
std::string original_url(const entry& e);

/// Opens a listed file of the collection, never through a symbolic link;
/// nothing when the index gives a name that is no plain 8.3 name.
opened_file open_listed(const collection& c, const entry& e);

}  // namespace tarnwick::view
