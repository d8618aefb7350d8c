// The tag scanner: copies a page and hands each tag to the link handlers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/stream.h"
#include "rewriter/links.h"
#include "rewriter/pass_state.h"
#include "store/entry.h"

namespace tarnwick {

/// The most characters of a tag handed to the handlers.
constexpr std::size_t max_tag_length = 250;

/// Splits the page in `in` into text and tags, as the page pass sees it.
/// `text(bytes)` is handed, in order, every byte that is not part of a
/// complete tag: the text between tags, and a tag given up (its '<' and the
/// max_tag_length + 1 characters collected, or the '<' and what a page that
/// ends inside a tag left), so that writing them out loses nothing.
/// `tag(tag_text)` is handed each complete tag's text between its '<' and '>'
/// (both left out) in `tag_text`; it returns false to end the walk there.
template <typename Text, typename Tag>
void walk_tags(in_file& in, std::string& tag_text, Text&& text, Tag&& tag);

/// Copies `page` from `in` to `out`, handing each tag to the handlers.
/// Returns true when the copy differs from the page (a handler rewrote a
/// tag or a tag was dropped); false when every byte went out as it came in.
/// `before_first_change`, when given, is called once, just before the first
/// tag that does not go out as it came in is written (or dropped): up to
/// then everything written to `out` equals the page's own bytes.
bool scan_page(pass_state& r, const entry* page, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

/// The same with the handlers working in `s` and the tag's text collected
/// in `tag_text`. When `s` keeps the changes back and its record fills up, the
/// scan stops after that tag (s.effects->full).
bool scan_page(handler_scope& s, std::string& tag_text, in_file& in, out_file& out,
               const std::function<void()>& before_first_change = {});

// A tag is given up on its 251st character without a '>'; the rest of it is
// then read as text. Here so that every reader of pages agrees on what a
// tag is; the page pass goes through it for every byte of every page.
template <typename Text, typename Tag>
void walk_tags(in_file& in, std::string& tag_text, Text&& text, Tag&& tag) {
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
      tag_text.clear();
      continue;
    }
    // Look for the '>' only among the characters the tag may still take:
    // a '>' that comes after the 251st is text again.
    std::string_view allowed = w.substr(0, std::min(w.size(), give_up_length - tag_text.size()));
    if (const char* gt = find_byte(allowed, '>')) {
      std::size_t take = static_cast<std::size_t>(gt - w.data());
      tag_text.append(w.substr(0, take));
      in.advance(take + 1);
      in_tag = false;
      if (!tag(tag_text)) return;
      continue;
    }
    tag_text.append(allowed);
    in.advance(allowed.size());
    if (tag_text.size() == give_up_length) {
      // Over-long: handed on unchanged, and the rest is scanned as text.
      text(std::string_view("<"));
      text(std::string_view(tag_text));
      in_tag = false;
    }
  }
  // A page that ends inside a tag keeps its '<' and everything after it.
  if (in_tag) {
    text(std::string_view("<"));
    text(std::string_view(tag_text));
  }
}

}  // namespace tarnwick
