#include "intake/fat.h"

#include <new>
#include <string>
#include <utility>

#include "intake/background_copies.h"
#include "intake/foreign_cache.h"
#include "intake/names.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "run/options.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/optimisations.h"
#include "store/report.h"
#include "text/lines.h"
#include "text/url.h"

namespace tarnwick {

namespace {

// The words of a table line: 1 to 3 unused, 4 the cached file, 5 the URL,
// 6 the content type.
constexpr int cached_file_word = 4;
constexpr int manual_arguments = 3;

// The content type's first characters against `kind`, ignoring case.
bool type_is(std::string_view type, std::string_view kind) {
  return type.size() >= kind.size() && equal_ignoring_case(type.substr(0, kind.size()), kind);
}

void split_current_url(table_entry& c) { parse_url(c.url, c.site, c.page, c.name, c.extn, c.ref); }

// Whether the current entry's cached file can be read. Where the intake
// will copy it at once (`copied_now`), the open that tells is kept and the
// copy reads from it; elsewhere (an entry collected before, a page whose copy
// waits for the page pass) and without open_once it is only tested, which
// costs the host less than an open and a close.
bool open_cached_file(const platform& host, table_entry& c, bool copied_now) {
  c.opened.reset();
  if (!optimised().open_once || !copied_now) return host.fs.can_open(c.cached_file);
  c.opened = host.fs.open_read(c.cached_file);
  return c.opened != nullptr;
}

// An image the collection does not hold yet: the intake copies it at once.
bool is_new_image(const entry_store& st, const table_entry& c) {
  return type_is(c.type, "image") &&
         find_by_url(st, st.first_image, c.site, c.page, c.name) == nullptr;
}

// Reads the next line into the current entry; false, with its type
// cleared, at the table's end.
bool next_table_line(cache_table& t) {
  table_entry& c = t.current;
  if (read_line(t.lines, t.file, t.lines.text) == 1) {
    c.type.clear();
    return false;
  }
  for (int word = 1; word <= cached_file_word; ++word) next_word(t.lines, c.cached_file);
  next_word(t.lines, c.url);
  next_word(t.lines, c.type);
  split_current_url(c);
  c.beside_pages.reset();
  ++t.lines_taken;
  return true;
}

// A cached file that is gone ends the intake here. A file the intake copies
// at once is opened, the open being its test; any other may have been found
// readable ahead.
void check_cached_file(const platform& host, const entry_store& st, cache_table& t) {
  table_entry& c = t.current;
  const bool copied_now = is_new_image(st, c);
  // Every line is asked, so that the thread ahead knows how far the intake is.
  const bool found_ahead = t.ahead && t.ahead->found_readable(t.lines_taken - 1, c.cached_file);
  if (found_ahead && !(copied_now && optimised().open_once)) {
    c.opened.reset();
    return;
  }
  if (!open_cached_file(host, c, copied_now)) c.type.clear();
}

// One intake's working state beside what it was given.
struct intake {
  const platform& host;
  collection& coll;
  cache_table& table;
  name_buffers names;
  intake_result result;
  background_copies copies;
};

bool cached_file_beside_pages(intake& in) {
  table_entry& c = in.table.current;
  // The pages' directory stands for all of them: pagetemp lies in it.
  if (!c.beside_pages)
    c.beside_pages = in.host.fs.same_directory(c.cached_file, in.coll.where.pagetemp);
  return *c.beside_pages;
}

// True when the current entry's cached file may change while the page pass
// runs (it lies beside the pages, or it is the report): its copy cannot
// wait.
bool changes_during_page_pass(intake& in) {
  if (cached_file_beside_pages(in)) return true;
  file_system& fs = in.host.fs;
  const std::string& source = in.table.current.cached_file;
  const std::string report(report_file_name);
  return fs.same_directory(source, report) && fs.same_file(source, report);
}

// Before the current entry's cached file is read: when it may be one of
// the deferred pages, makes them all.
void before_reading_cached_file(intake& in) {
  // A copy under way may be writing the very file.
  if (in.copies.workers.any_pending() && cached_file_beside_pages(in)) settle_copies(in.copies);
  if (in.result.deferred.waiting == 0 || !cached_file_beside_pages(in)) return;
  settle_copies(in.copies);  // their failures are said first
  // The names of copies that failed are free again, and name sequences that
  // passed over them while they were taken must find them: they start from
  // their beginnings. (A copy that fails at intake needs none of this: its
  // name is where the walk that chose it stopped, so no skip leads past it.)
  if (make_deferred_copies(in.host, in.coll, in.result.deferred)) in.names.resume.clear();
}

// Chooses the local name, prints it and copies the cached file. The entry
// was registered just before; a copy that the host refused or broke off
// takes it off its list again, so no index lists a file that is not there
// and a later run collects the object again.
void collect_current(intake& in, bool page) {
  const std::string& full_name = in.names.full_name;
  say(in.host, full_name);
  if (!is_plain_dos_name(in.names.short_name)) {
    // Nothing can be created under this name; the run counts as changed
    // all the same.
    in.result.collected_any = true;
    return;
  }
  // A cached file the page pass may change (one beside the pages, which the
  // pass rewrites) is copied now, as it is now. Every current entry's file
  // was found readable before it was taken (read_table_entry ends the intake at one
  // that is not, take_manual_entry stops the run), so one that cannot be
  // opened now is a failed copy.
  constexpr bool source_checked = true;
  entry_store& st = in.coll.entries;
  table_entry& current = in.table.current;
  const std::string& source = current.cached_file;
  // A deferred copy changes the run as a copy does, whatever becomes of it.
  in.result.collected_any = true;
  if (page && defers_page_copies() && !changes_during_page_pass(in) &&
      defer_page_copy(in.result.deferred, st.last_defined, source, source_checked)) {
    current.opened.reset();
    return;
  }
  if (copy_in_background(in.copies, current.opened, source, full_name)) return;
  settle_copies(in.copies);  // their failures are said before this one's
  std::unique_ptr<byte_source> opened = std::move(current.opened);
  if (!opened) opened = in.host.fs.open_read(source);
  copy_result result = copy_opened(in.host, full_name, source, std::move(opened));
  if (copy_failed(result, source_checked)) {
    report_left_for_later(in.host, full_name);
    // The name skips stay as they are: the walk that chose this name
    // stopped at it, so skips lead to it but none past it, and the next walk
    // that comes to it finds it free again.
    if (st.last_defined) drop_last(st, st.last_defined);
  }
}

// The entry of that URL on the list, once a copy for it still under way
// has been settled (a failed one takes it off the list again).
entry* find_settled(intake& in, entry* entry_store::*list) {
  const table_entry& c = in.table.current;
  entry_store& st = in.coll.entries;
  entry* e = find_by_url(st, st.*list, c.site, c.page, c.name);
  if (e == nullptr || !is_copying(in.copies, e)) return e;
  settle_copies(in.copies);
  return find_by_url(st, st.*list, c.site, c.page, c.name);
}

void take_current(intake& in) {
  table_entry& c = in.table.current;
  entry_store& st = in.coll.entries;
  const paths& where = in.coll.where;
  if (type_is(c.type, "image")) {
    if (find_settled(in, &entry_store::first_image)) return;
    unique_name(in.host, where, in.result.deferred, in.names, where.pagedir, c.page, c.name, c.extn,
                &in.copies);
    define_image(st, in.names.short_name, c.site, c.page, c.name, c.extn);
    collect_current(in, false);
  } else if (type_is(c.type, "text")) {
    if (find_settled(in, &entry_store::first_page)) return;
    unique_name(in.host, where, in.result.deferred, in.names, where.pagedir, c.page, c.name, c.extn,
                &in.copies);
    // A page taken from the cache never keeps the URL's fragment.
    define_page(st, in.names.short_name, c.site, c.page, c.name, c.extn, "");
    collect_current(in, true);
  }
}

}  // namespace

flow open_table_file(const platform& host, const paths& where, cache_table& table) {
  table.file = open_in(host.fs, where.fatindex);
  if (!table.file.is_open()) {
    say(host, "Cannot find FAT: " + where.fatindex);
    const std::string hint = foreign_cache_hint(host.fs, where.cachedir);
    if (!hint.empty()) say(host, hint);
    return flow::stop;
  }
  say(host, "opening FAT");
  (void)read_line(table.lines, table.file, table.lines.text);
  if (table.lines.text != fat_header) {
    say(host, "FAT header line not present");
    table.file.close();
    return flow::stop;
  }
  return flow::go_on;
}

void test_cached_files_ahead(const platform& host, const paths& where, cache_table& table) {
  if (!optimised().tests_ahead) return;
  try {
    table.ahead = std::make_unique<cached_file_tests>(host.fs, where);
  } catch (const std::bad_alloc&) {
    table.ahead.reset();  // every line is tested at its turn
  }
}

void read_table_entry(const platform& host, const entry_store& entries, cache_table& table) {
  if (next_table_line(table)) check_cached_file(host, entries, table);
}

flow take_manual_entry(const platform& host, const options& opt, cache_table& table) {
  if (!has_arguments(opt, 'F', manual_arguments)) {
    say(host, "ADD MANUAL CACHE ENTRY");
    say(host, "usage: tarnwick /f filename url image|text");
    return flow::stop;
  }
  table_entry& c = table.current;
  c.cached_file = argument_after(opt, 'F', 1);
  // A file that is not there (or the arguments in another order) would be
  // listed as a page with nothing behind it.
  if (!open_cached_file(host, c, true)) {
    say(host, "cannot read " + c.cached_file);
    c.cached_file.clear();
    return flow::stop;
  }
  c.url = argument_after(opt, 'F', 2);
  c.type = argument_after(opt, 'F', 3);
  split_current_url(c);
  c.beside_pages.reset();
  return flow::go_on;
}

intake_result run_intake(const platform& host, const options& opt, collection& c,
                         cache_table& table) {
  intake in{host, c, table, {}, {}, {host, c.entries, {}}};
  const bool manual = opt.has('F');
  // The first entry's file was opened before the report was emptied. When
  // it is the report, its copy opens it again and reads what is there now.
  table_entry& first = table.current;
  const std::string report(report_file_name);
  if (first.opened && host.fs.same_directory(first.cached_file, report) &&
      host.fs.same_file(first.cached_file, report))
    first.opened.reset();
  while (!table.current.type.empty()) {
    take_current(in);
    if (manual) {
      table.current.type.clear();  // the manual entry is taken exactly once
    } else if (next_table_line(table)) {
      before_reading_cached_file(in);
      check_cached_file(host, c.entries, table);
    }
  }
  table.ahead.reset();
  settle_copies(in.copies);
  table.file.close();
  table.current.opened.reset();
  return std::move(in.result);
}

}  // namespace tarnwick
