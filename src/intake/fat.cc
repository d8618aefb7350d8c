#include "intake/fat.h"

#include <string>

#include "intake/background_copies.h"
#include "intake/foreign_cache.h"
#include "intake/names.h"
#include "intake/page_copies.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "run/options.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/optimisations.h"
#include "text/lines.h"
#include "text/url.h"

namespace tarnwick {

namespace {

// The words of a table line: 1 to 3 unused, 4 the cached file, 5 the URL,
// 6 the content type.
constexpr int cname_word = 4;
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
bool open_cached_file(run& r, bool copied_now) {
  table_entry& c = r.cur;
  c.opened.reset();
  if (!optimised().open_once || !copied_now) return r.os.fs.can_open(c.cname);
  c.opened = r.os.fs.open_read(c.cname);
  return c.opened != nullptr;
}

// An image the collection does not hold yet: the intake copies it at once.
bool is_new_image(run& r) {
  const table_entry& c = r.cur;
  return type_is(c.type, "image") &&
         find_by_url(r.store, r.store.ilist, c.site, c.page, c.name) == nullptr;
}

// Chooses the local name, prints it and copies the cached file. The entry
// was registered just before; a copy that the host refused or broke off
// takes it off its list again, so no index lists a file that is not there
// and a later run collects the object again.
void collect_current(run& r, bool page) {
  const std::string& nname = r.names.nname;
  say(r.os, nname);
  if (!is_plain_dos_name(r.names.sname)) {
    // Nothing can be created under this name; the run counts as changed
    // all the same.
    r.collected_any = 1;
    return;
  }
  // A cached file the page pass may change (one beside the pages, which the
  // pass rewrites) is copied now, as it is now. Every current entry's file
  // was found readable before it was taken (read_table_entry ends the intake at one
  // that is not, take_manual_entry stops the run), so one that cannot be
  // opened now is a failed copy.
  constexpr bool source_checked = true;
  if (page && defers_page_copies() && !changes_during_page_pass(r) &&
      defer_page_copy(r, r.cur.cname, source_checked)) {
    r.cur.opened.reset();
    return;
  }
  if (copy_in_background(r, nname)) return;
  settle_copies(r);     // their failures are said before this one's
  r.collected_any = 1;  // the run changed, whatever becomes of the copy
  std::unique_ptr<byte_source> source = std::move(r.cur.opened);
  if (!source) source = r.os.fs.open_read(r.cur.cname);
  copy_result result = copy_opened(r.os, nname, r.cur.cname, std::move(source));
  if (copy_failed(result, source_checked)) {
    report_left_for_later(r.os, nname);
    // The name skips stay as they are: the walk that chose this name
    // stopped at it, so skips lead to it but none past it, and the next walk
    // that comes to it finds it free again.
    if (r.store.last_defined) drop_last(r.store, r.store.last_defined);
  }
}

// The entry of that URL on the list, once a copy for it still under way
// has been settled (a failed one takes it off the list again).
entry* find_settled(run& r, entry* entry_store::*list) {
  const table_entry& c = r.cur;
  entry* e = find_by_url(r.store, r.store.*list, c.site, c.page, c.name);
  if (e == nullptr || !is_copying(r, e)) return e;
  settle_copies(r);
  return find_by_url(r.store, r.store.*list, c.site, c.page, c.name);
}

void take_current(run& r) {
  table_entry& c = r.cur;
  entry_store& st = r.store;
  if (type_is(c.type, "image")) {
    if (find_settled(r, &entry_store::ilist)) return;
    unique_name(r, r.path.pagedir, c.page, c.name, c.extn);
    define_image(st, r.names.sname, c.site, c.page, c.name, c.extn);
    collect_current(r, false);
  } else if (type_is(c.type, "text")) {
    if (find_settled(r, &entry_store::plist)) return;
    unique_name(r, r.path.pagedir, c.page, c.name, c.extn);
    // A page taken from the cache never keeps the URL's fragment.
    define_page(st, r.names.sname, c.site, c.page, c.name, c.extn, "");
    collect_current(r, true);
  }
}

}  // namespace

flow open_table_file(run& r) {
  r.fat = open_in(r.os.fs, r.path.fatindex);
  if (!r.fat.is_open()) {
    say(r.os, "Cannot find FAT: " + r.path.fatindex);
    const std::string hint = foreign_cache_hint(r.os.fs, r.path.cachedir);
    if (!hint.empty()) say(r.os, hint);
    return flow::stop;
  }
  say(r.os, "opening FAT");
  (void)read_line(r.lines, r.fat, r.lines.text);
  if (r.lines.text != fat_header) {
    say(r.os, "FAT header line not present");
    r.fat.close();
    return flow::stop;
  }
  return flow::go_on;
}

void read_table_entry(run& r) {
  table_entry& c = r.cur;
  if (read_line(r.lines, r.fat, r.lines.text) == 1) {
    c.type.clear();
    return;
  }
  for (int word = 1; word <= cname_word; ++word) next_word(r.lines, c.cname);
  next_word(r.lines, c.url);
  next_word(r.lines, c.type);
  split_current_url(r.cur);
  c.beside_pages.reset();
  before_reading_cached_file(r);
  // A cached file that is gone ends the intake here.
  if (!open_cached_file(r, is_new_image(r))) c.type.clear();
}

flow take_manual_entry(run& r) {
  if (!has_arguments(r.opt, 'F', manual_arguments)) {
    say(r.os, "ADD MANUAL CACHE ENTRY");
    say(r.os, "usage: tarnwick /f filename url image|text");
    return flow::stop;
  }
  table_entry& c = r.cur;
  c.cname = argument_after(r.opt, 'F', 1);
  // A file that is not there (or the arguments in another order) would be
  // listed as a page with nothing behind it.
  if (!open_cached_file(r, true)) {
    say(r.os, "cannot read " + c.cname);
    c.cname.clear();
    return flow::stop;
  }
  c.url = argument_after(r.opt, 'F', 2);
  c.type = argument_after(r.opt, 'F', 3);
  split_current_url(r.cur);
  c.beside_pages.reset();
  return flow::go_on;
}

void run_intake(run& r) {
  // A report that cannot be created leaves a closed stream, which swallows
  // whatever is written to it later.
  r.report = open_out(r.os.fs, std::string(report_file_name));
  // The first entry's file was opened before the report was emptied. When
  // it is the report, its copy opens it again and reads what is there now.
  const std::string report(report_file_name);
  if (r.cur.opened && r.os.fs.same_directory(r.cur.cname, report) &&
      r.os.fs.same_file(r.cur.cname, report))
    r.cur.opened.reset();
  const bool manual = r.opt.has('F');
  while (!r.cur.type.empty()) {
    take_current(r);
    if (manual)
      r.cur.type.clear();  // the manual entry is taken exactly once
    else
      read_table_entry(r);
  }
  settle_copies(r);
  r.fat.close();
  r.cur.opened.reset();
}

}  // namespace tarnwick
