// The page pass and the tag scanner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "driver/run.h"
#include "platform/stream.h"
#include "rewriter/links.h"

namespace tarnwick {

/// The most characters of a tag handed to the handlers.
constexpr std::size_t max_tag_length = 250;

/// Splits the page in `in` into text and tags, as the page pass sees it.
/// `text(bytes)` is handed, in order, every byte that is not part of a
/// complete tag: the text between tags, and a tag given up (its '<' and the
/// max_tag_length + 1 characters collected, or the '<' and what a page that
/// ends inside a tag left), so that writing them out loses nothing.
/// `tag(res)` is handed each complete tag's text between its '<' and '>'
/// (both left out) in `res`; it returns false to end the walk there.
template <typename Text, typename Tag>
void walk_tags(in_file& in, std::string& res, Text&& text, Tag&& tag);

/// Copies one page from `in` to `out`, handing each tag to the handlers.
/// Returns true when the copy differs from the page (a handler rewrote a
/// tag or a tag was dropped); false when every byte went out as it came in.
/// `before_first_change`, when given, is called once, just before the first
/// tag that does not go out as it came in is written (or dropped): up to
/// then everything written to `out` equals the page's own bytes.
bool scan_page(run& r, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

/// The same with the handlers working in `s` and the tag's text collected
/// in `res`. When `s` keeps the changes back and its record fills up, the
/// scan stops after that tag (s.effects->full).
bool scan_page(run& r, handler_scope& s, std::string& res, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

/// Rewrites the page pagedir + filename in place through the temporary file.
/// A page the scan leaves unchanged is neither written nor replaced: the
/// temporary file is only made at the first change. False only when the
/// page's file could not be opened (nothing was done).
bool parse(run& r, const std::string& filename);

/// A page collected in this run: copied from the cached file `source` to
/// `path` (pagedir + `filename`) and rewritten on the way. A copy that
/// fails leaves no file and the page lost (lose_page); so does a `checked`
/// source (see defer_page_copy) that cannot be opened. True when both the
/// source and the copy could be opened.
bool copy_and_rewrite(run& r, const std::string& filename, const std::string& path,
                      const std::string& source, bool checked);

/// Warns that the page at `path` could not be written and keeps it out of
/// the index, the history and the orphans.
void lose_page(run& r, const std::string& filename, const std::string& path);

/// The warning for a page name the pass must not touch (not a plain file
/// name, or the temporary file's); nullopt for one it may rewrite.
std::optional<std::string> page_left_alone(const run& r, const std::string& filename);

/// Warns that the page at `path` was left as it was, and why.
void page_left_as_it_was(run& r, const std::string& path, const std::string& why);

/// Puts `text` in the place of the page at `path` in one step, through the
/// temporary file; warns and leaves the page as it was when that fails.
void replace_page(run& r, const std::string& path, std::string_view text);

/// The start of the other names the temporary page may have ("temp~1.htm",
/// "temp~2.htm", ...): no local name the intake makes holds a '~'.
constexpr std::string_view spare_temp_base = "temp~";

/// Moves r.path.pagetemp off "temp.htm" when a page or image entry has
/// that name: to the first spare name no entry has.
void choose_page_temp(run& r);

/// Rewrites every page of the page list not yet processed in this run,
/// through a temporary file no entry names (choose_page_temp).
void page_pass(run& r);

// A tag is given up on its 251st character without a '>'; the rest of it is
// then read as text. Here so that every reader of pages agrees on what a
// tag is; the page pass goes through it for every byte of every page.
template <typename Text, typename Tag>
void walk_tags(in_file& in, std::string& res, Text&& text, Tag&& tag) {
  constexpr std::size_t give_up_length = max_tag_length + 1;
  auto find_byte = [](std::string_view w, char c) {
    return static_cast<const char*>(std::memchr(w.data(), c, w.size()));
  };
  bool in_tag = false;  // false: copying text; true: collecting a tag
  for (std::string_view w = in.window(); !w.empty(); w = in.window()) {
    if (!in_tag) {
      const char* lt = find_byte(w, '<');
      std::size_t span = lt ? static_cast<std::size_t>(lt - w.data()) : w.size();
      if (span > 0) text(w.substr(0, span));
      if (!lt) {
        in.advance(span);
        continue;
      }
      in.advance(span + 1);
      in_tag = true;
      res.clear();
      continue;
    }
    // Look for the '>' only among the characters the tag may still take:
    // a '>' that comes after the 251st is text again.
    std::string_view allowed = w.substr(0, std::min(w.size(), give_up_length - res.size()));
    if (const char* gt = find_byte(allowed, '>')) {
      std::size_t take = static_cast<std::size_t>(gt - w.data());
      res.append(w.substr(0, take));
      in.advance(take + 1);
      in_tag = false;
      if (!tag(res)) return;
      continue;
    }
    res.append(allowed);
    in.advance(allowed.size());
    if (res.size() == give_up_length) {
      // Over-long: handed on unchanged, and the rest is scanned as text.
      text(std::string_view("<"));
      text(std::string_view(res));
      in_tag = false;
    }
  }
  // A page that ends inside a tag keeps its '<' and everything after it.
  if (in_tag) {
    text(std::string_view("<"));
    text(std::string_view(res));
  }
}

}  // namespace tarnwick
