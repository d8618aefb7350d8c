// The page pass: every page of the list rewritten, one after the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rewriter/pass_state.h"
#include "store/entry.h"
#include "store/paths.h"

namespace tarnwick {

/// Rewrites `page` (the file pagedir + its filename) in place through the
/// temporary file. A page the scan leaves unchanged is neither written nor
/// replaced: the temporary file is only made at the first change. A page
/// whose copy was deferred is copied and rewritten instead. False only when
/// the page's file could not be opened (nothing was done).
bool rewrite_page_in_place(pass_state& r, const entry& page);

/// `page`, collected in this run: copied from the cached file `source` to
/// `path` (pagedir + `filename`) and rewritten on the way. A copy that
/// fails leaves no file and the page lost (lose_page); so does a `checked`
/// source (see defer_page_copy) that cannot be opened. True when both the
/// source and the copy could be opened. The handlers' changes are made only
/// once the copy is whole (a failed copy reaches nothing, defines no
/// fragment entry and reports nothing); without `keep_back`, or for a page
/// of more links than can be kept back, they are made as the scan goes.
bool copy_and_rewrite(pass_state& r, const entry& page, const std::string& filename,
                      const std::string& path, const std::string& source, bool checked,
                      bool keep_back = true);

/// Warns that the page at `path` could not be written and keeps it out of
/// the index, the history and the orphans.
void lose_page(const platform& host, collection& c, const std::string& filename,
               const std::string& path);

/// The warning for a page name the pass must not touch (not a plain file
/// name, or the temporary file's); nullopt for one it may rewrite.
std::optional<std::string> page_left_alone(const paths& where, const std::string& filename);

/// Warns that the page at `path` was left as it was, and why.
void page_left_as_it_was(const platform& host, const std::string& path, const std::string& why);

/// Puts `text` in the place of the page at `path` in one step, through the
/// temporary file; warns and leaves the page as it was when that fails
/// (false).
bool replace_page(const platform& host, const paths& where, const std::string& path,
                  std::string_view text);

/// Takes off the page list every entry behind `tail` (the list's last
/// entry before a page's scan): the fragment entries that the scan defined
/// for links of a page that is then left as it was. `walk` stays on a page
/// the list still holds.
void drop_fragments_since(entry_store& st, const entry* tail, page_walk& walk);

/// The start of the other names the temporary page may have ("temp~1.htm",
/// "temp~2.htm", ...): no local name the intake makes holds a '~'.
constexpr std::string_view spare_temp_base = "temp~";

/// Moves c.where.pagetemp off "temp.htm" when a page or image entry has
/// that name: to the first spare name no entry has.
void choose_page_temp(collection& c);

/// Rewrites every page of the page list not yet processed in this run,
/// through a temporary file no entry names (choose_page_temp), and makes
/// every deferred copy it did not take. `page_threads`: the threads it
/// scans pages on, new and older ones alike (the run's own thread among
/// them); 0 for the machine's choice. The reference build always takes one.
void page_pass(pass_state& r, std::size_t page_threads);

}  // namespace tarnwick
