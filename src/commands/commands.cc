#include "commands/commands.h"

#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "run/options.h"
#include "store/copy.h"
#include "store/messages.h"
#include "text/strings.h"
#include "text/url.h"

namespace tarnwick {

namespace {

// Only a leading '*' is a wildcard, and it makes the whole field match.
bool field_matches(std::string_view pattern, std::string_view value) {
  if (!pattern.empty() && pattern[0] == '*') return true;
  return equal_ignoring_case(pattern, value);
}

// A reference ends at a space, a control character, a byte from 0x80 up or
// the end of the tag.
bool ends_reference(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F || u >= 0x80;
}

// Prints the destination and copies. A missing source copies nothing and
// says nothing more (a page may name an image that was never collected); a
// destination that cannot be made (a target directory that does not exist)
// is said on standard error, so no failed copy passes for a made one.
// Returns the source's path.
std::string copy_one(const platform& host, const paths& where, const std::string& path,
                     std::string_view name) {
  std::string source = where.pagedir;
  source += name;
  std::string destination = path;
  destination += name;
  say(host, destination);
  if (copy_file(host, destination, source) == copy_result::no_destination)
    warn(host, "cannot write " + destination);
  return source;
}

// Whether `name` may be copied from the output directory to `path`: a
// plain name in one directory whose source and destination paths fit.
bool may_copy(std::string_view pagedir, const std::string& path, std::string_view name) {
  return is_safe_reference(name) && pagedir.size() + name.size() <= max_copy_path &&
         path.size() + name.size() <= max_copy_path;
}

void copy_reference(const platform& host, const paths& where, const std::string& path,
                    std::string_view reference) {
  if (may_copy(where.pagedir, path, reference)) (void)copy_one(host, where, path, reference);
}

// The walk both commands share: every matching page is listed, and copied
// when `target` is given.
void walk(const platform& host, const collection& c, const url_pattern& pat,
          const std::string* target) {
  const entry* cursor = c.entries.first_page;
  while (cursor) {
    next_match(cursor, pat.site, pat.page, pat.name);
    if (!cursor) break;
    const entry& e = *cursor;
    say(host, std::string(e.site).append(e.page).append(e.name));
    if (target) copy_page(host, c.where, *target, std::string(e.filename));
    cursor = cursor->next;
  }
}

}  // namespace

url_pattern make_pattern(std::string_view url) {
  url_pattern p;
  std::string extn, ref;  // play no part in a pattern
  parse_url(url, p.site, p.page, p.name, extn, ref);
  // assign(1, '*') rather than = "*": GCC 12 warns falsely (-Wrestrict) on
  // the literal assignment at -O2.
  if (p.site.empty()) p.site.assign(1, '*');
  if (p.page.empty() || p.page == "/") p.page.assign(1, '*');
  return p;
}

void next_match(const entry*& cursor, std::string_view site, std::string_view page,
                std::string_view name) {
  const entry*& e = cursor;
  while (e && !(field_matches(site, e->site) && field_matches(page, e->page) &&
                field_matches(name, e->name)))
    e = e->next;
}

bool is_safe_reference(std::string_view reference) {
  if (reference.empty() || reference == "." || reference == "..") return false;
  if (reference.find_first_of("/\\:") != std::string_view::npos) return false;
  return !is_device_name(reference);
}

std::string image_reference(std::string_view tag) {
  std::size_t at = 0;
  for (std::string_view word : {"img", "src", "=", "file:/"}) {
    std::size_t behind = 0;
    if (!search_word(tag.substr(at), word, behind)) return {};
    at += behind;
  }
  while (at < tag.size() && tag[at] == ' ') ++at;
  std::size_t end = at;
  while (end < tag.size() && !ends_reference(tag[end])) ++end;
  return std::string(tag.substr(at, end - at));
}

void copy_page(const platform& host, const paths& where, const std::string& path,
               const std::string& name) {
  // The page's name comes from the page index, a file anyone can edit: it
  // is held to the same rule as the references inside the page.
  if (!may_copy(where.pagedir, path, name)) return;
  const std::string source = copy_one(host, where, path, name);

  in_file page = open_in(host.fs, source);
  if (!page.is_open()) return;

  // Every byte value is page text; only the tags are looked at.
  enum class scan { txt, emb } mode = scan::txt;
  std::string tag_text;  // the current tag's text
  for (int c = page.get(); c != in_file::eof; c = page.get()) {
    const char ch = static_cast<char>(c);
    if (mode == scan::txt) {
      if (ch == '<') {
        mode = scan::emb;
        tag_text.clear();
      }
    } else if (ch == '>') {
      copy_reference(host, where, path, image_reference(tag_text));
      mode = scan::txt;
    } else {
      tag_text += ch;
      // Too long for the tag buffer: dropped, and the rest of it up to its
      // '>' is passed over as text.
      if (tag_text.size() > copy_tag_limit) mode = scan::txt;
    }
  }
  page.close();
}

flow copy_command(const platform& host, const options& opt, collection& c) {
  if (!has_arguments(opt, 'C', 2)) {
    say(host, "COPY CACHE ENTRIES");
    say(host, "usage: tarnwick /c url path");
    return flow::stop;
  }
  const url_pattern pat = make_pattern(argument_after(opt, 'C', 1));
  const std::string target = argument_after(opt, 'C', 2);
  walk(host, c, pat, &target);
  return flow::stop;
}

flow list_command(const platform& host, const options& opt, collection& c) {
  if (!has_arguments(opt, 'D', 1)) {
    say(host, "DIRECTORY OF CACHE ENTRIES");
    say(host, "usage: tarnwick /d url");
    return flow::stop;
  }
  walk(host, c, make_pattern(argument_after(opt, 'D', 1)), nullptr);
  return flow::stop;
}

}  // namespace tarnwick
