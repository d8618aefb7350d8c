// The listing (/d) and copying (/c) commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/options.h"
#include "store/collection.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

/// The most characters of a tag the copy scanner collects; a longer tag is
/// dropped unexamined.
constexpr std::size_t copy_tag_limit = 250;
/// The longest source or destination path the copy builds (its path
/// buffers hold 255 bytes with the terminator). A reference that would make
/// a longer path is passed over.
constexpr std::size_t max_copy_path = 254;

/// The site, directory and name a listed or copied page must match.
struct url_pattern {
  std::string site, page, name;
};

/// The pattern of a URL argument: an empty site becomes "*", an empty page
/// or "/" becomes "*".
url_pattern make_pattern(std::string_view url);

/// Moves `cursor` to the first entry from there on that matches; a
/// pattern field starting with '*' matches anything, any other field must
/// equal the entry's ignoring ASCII case. Null when none matches.
void next_match(const entry*& cursor, std::string_view site, std::string_view page,
                std::string_view name);

/// True for a reference the copy may take: a plain file name in one
/// directory (no '/', '\' or ':', not "." or "..", not empty) that is no
/// DOS device, so a page cannot make the copy read or write elsewhere.
bool is_safe_reference(std::string_view reference);

/// The "file:/" reference of an img tag's src (tag text without its
/// brackets), blanks after "file:/" skipped; empty when the tag has none.
std::string image_reference(std::string_view tag);

/// Copies the page `name` and the images it references from where.pagedir
/// to `path`, each destination printed first; one that cannot be created is
/// said on standard error ("cannot write DEST"). A page name or reference that is
/// no safe reference, or too long for the paths, is passed over unprinted.
void copy_page(const platform& host, const paths& where, const std::string& path,
               const std::string& name);

/// /c url path: copies the matching pages; always stops the run.
flow copy_command(const platform& host, const options& opt, collection& c);
/// /d url: lists the matching pages; always stops the run.
flow list_command(const platform& host, const options& opt, collection& c);

}  // namespace tarnwick
