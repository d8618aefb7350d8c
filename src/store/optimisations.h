// The program's optimisations, each of which can be turned off alone. None
// changes what a run leaves; the differential test holds each to that by
// comparing a run without it to the reference build, which has them all off.
// The ones the file system reads are handed to it when it is made
// (fs_switches_in_use); the rest are read here.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tarnwick {

/// One switch per optimisation; true: in use.
struct optimisations {
  bool lookup_indexes = true;   // entry lookups by hash index, not list walks
  bool shared_strings = true;   // equal entry strings share one copy
  bool pass_cursor = true;      // the page pass resumes behind the pages done
  bool directory_cache = true;  // host directories listed once and kept
  bool rename_swap = true;      // a page put in place by an exchange, not rename
  bool deferred_copies = true;  // new pages copied by the page pass, not at intake
  bool name_skips = true;       // name sequences jump over names found taken
  bool page_threads = true;     // the page pass scans on several threads
  bool link_memo = true;        // a page's links resolved once, then remembered
  bool pass_link_memo = true;   // ... and remembered for the thread's later pages too
  bool kernel_copy = true;      // unchanged bodies copied inside the kernel
  bool open_once = true;        // a cached file opened once, not probed first
  bool file_workers = true;     // the intake's copies made on threads of their own
  bool dir_handles = true;      // a file asked for by name from its open directory
  bool lazy_listings = true;    // a directory listed only once a name is not there as written
  bool tests_ahead = true;      // the table's cached files tested ahead, on a thread of their own
  bool index_repeats = true;    // a page index line repeating an earlier entry's fields takes them
  bool index_views = true;      // an index line read where it lies in the file's buffer
  bool held_lines = true;       // progress lines to a file or pipe written a buffer at a time
  bool import_workers = true;   // an import's bodies written on worker threads
  bool kernel_copies = true;    // an import's bodies that need no decoding copied in the kernel
  bool sql_readers = true;      // an SQL cache's bodies read on connections of their own
  bool kernel_pages = true;     // a new page's unchanged runs copied inside the kernel
  bool block_windows = true;    // a block file read a window at a time around an entry's record
  bool block_records = true;    // a block-file walk keeps a fixed record per URL, not its answer
  bool sql_walks = true;        // an SQL cache's databases walked side by side, each on a thread
  bool sql_unmetered = true;    // SQLite's allocations not counted under its one global lock
};

/// Whether this is the reference build (TARNWICK_REFERENCE_BUILD), which
/// starts with every optimisation off.
bool is_reference_build();

namespace detail {
extern optimisations active_optimisations;
}  // namespace detail

/// The optimisations in use. Set once at start-up (turn_off_optimisations),
/// before any run or thread, and only read afterwards.
inline const optimisations& optimised() { return detail::active_optimisations; }

/// The switches of the optimisations in use that a file system reads.
fs_switches fs_switches_in_use();

/// Turns off the optimisations named in `names` (separated by commas, as
/// the variable TARNWICK_WITHOUT lists them). Returns the names it does not
/// know, separated by commas; empty when it knew them all.
std::string turn_off_optimisations(std::string_view names);

}  // namespace tarnwick
