// The browser's cache allocation table and the intake loop.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "intake/deferred_copies.h"
#include "intake/tests_ahead.h"
#include "platform/stream.h"
#include "run/options.h"
#include "store/collection.h"
#include "store/messages.h"
#include "store/paths.h"
#include "text/lines.h"

namespace tarnwick {

constexpr std::string_view fat_header = "MCOM-Cache-file-allocation-table-format-1";

/// The current cache-table entry and the parts of its URL.
struct table_entry {
  std::string cached_file, url, type;
  std::string site, page, name, extn, ref;
  // Whether the cached file lies in the pages' directory: asked of the file
  // system at most once per entry, and forgotten when the entry changes.
  std::optional<bool> beside_pages;
  // The cached file, opened where the intake copies it at once (the open is
  // the test that it can be read); null once handed on, or where it was
  // only tested.
  std::unique_ptr<byte_source> opened;
};

/// The table as it is read: the open file, its line reader and the current
/// entry (none when `current.type` is empty).
struct cache_table {
  in_file file;
  line_state lines;
  table_entry current;
  std::size_t lines_taken = 0;  // entry lines read so far
  // The cached files tested ahead on a thread of their own; null when not.
  std::unique_ptr<cached_file_tests> ahead;
};

/// Starts testing the cached files of the table at where.fatindex ahead of
/// the intake (see cached_file_tests), where that is in use. For a run that
/// will read the table; whatever it found is asked only by the intake.
void test_cached_files_ahead(const platform& host, const paths& where, cache_table& table);

/// Opens the table at where.fatindex and tests its first line; stops the
/// run with its message when the table is missing or its header is wrong.
flow open_table_file(const platform& host, const paths& where, cache_table& table);

/// Makes the next table line the current entry, or clears its type (also
/// when its cached file cannot be read). A new image's cached file (one
/// `entries` does not hold yet), which the intake copies at once, is kept
/// open for its copy.
void read_table_entry(const platform& host, const entry_store& entries, cache_table& table);

/// Takes the /f arguments as the current entry; prints the usage of /f and
/// stops when fewer than three follow the switch, and stops with "cannot
/// read FILE" when the file named cannot be opened; keeps it open for its
/// copy.
flow take_manual_entry(const platform& host, const options& opt, cache_table& table);

/// What the intake leaves to the steps after it.
struct intake_result {
  deferred_copies deferred;    // the page copies left to the page pass
  bool collected_any = false;  // something was copied (or is to be)
};

/// Takes the current entry and every following one into the collection
/// (with /f the current entry alone); closes the table. A new entry whose
/// copy the host refused or broke off is reported on standard error and
/// taken off its list again, so that a later run collects it.
intake_result run_intake(const platform& host, const options& opt, collection& c,
                         cache_table& table);

}  // namespace tarnwick
