#include "intake/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "run/config.h"
#include "store/optimisations.h"
#include "store/report.h"

namespace tarnwick {

namespace {

// The history and the report lie in directories of their own, which may be
// the pages' directory: while they are, their names are the program's too.
bool is_reserved_here(file_system& fs, const paths& where, const std::string& full_name,
                      const std::string& short_name) {
  if (equal_ignoring_case(short_name, history_file_name))
    return fs.same_directory(full_name, where.netdir + std::string(history_file_name));
  if (equal_ignoring_case(short_name, report_file_name))
    return fs.same_directory(full_name, std::string(report_file_name));
  return false;
}

// A candidate is taken when the program keeps a file of that name itself,
// when a page copy still to be made will create it, or when anything at
// all stands under that name (a file, readable or not, a link, dangling or
// not, a directory), or the host could not say. Only a plain DOS name is ever
// probed: an extension from a URL can hold a separator, a drive colon or a
// wildcard, and such a name must never lead the file system anywhere. It
// counts as free (nothing can be created under it; the intake copies
// nothing for it).
// What a candidate is tested against.
struct name_world {
  file_system& fs;
  const paths& where;
  const deferred_copies& deferred;
  background_copies* copies;  // the intake's copies under way, if any
};

bool is_taken(const name_world& w, std::string_view dir, const std::string& full_name,
              const std::string& short_name) {
  if (!is_plain_dos_name(short_name)) return false;
  if (is_reserved_name(short_name) || is_reserved_here(w.fs, w.where, full_name, short_name))
    return true;
  if (is_deferred(w.deferred, w.where.pagedir, dir, short_name)) return true;
  if (w.copies) settle_copy_to(*w.copies, full_name);  // a copy that failed frees its name
  return w.fs.name_taken(full_name);
}

// The change between two candidates: a short base is first filled with '0'
// to eight characters, a full one is counted up.
void next_candidate(std::string& base) {
  if (base.size() < max_base_length)
    base.resize(max_base_length, '0');
  else
    count_up(base);
}

// The six-bit code of a base character (none: 0), and back. A base holds
// only the characters of `filechar` and lower-case letters.
constexpr std::uint64_t no_code = 64;
std::uint64_t char_code(char c) {
  if (c >= 'a' && c <= 'z') return 38 + static_cast<std::uint64_t>(c - 'a');
  const std::size_t at = filechar.find(c);
  return at == std::string_view::npos ? no_code : 1 + at;
}
char char_of(std::uint64_t code) {
  return code >= 38 ? static_cast<char>('a' + (code - 38)) : filechar[code - 1];
}

constexpr unsigned base_bits = 6 * max_base_length;

// The code of a place: the base cut to eight characters, and the number of
// its extension; nullopt for a base the code cannot hold.
std::optional<std::uint64_t> place_code(std::string_view base, std::uint64_t extension) {
  base = base.substr(0, max_base_length);
  std::uint64_t code = 0;
  for (std::size_t i = 0; i < base.size(); ++i) {
    const std::uint64_t c = char_code(base[i]);
    if (c == no_code) return std::nullopt;
    code |= c << (6 * i);
  }
  return code | extension << base_bits;
}

void base_of(std::uint64_t code, std::string& base) {
  base.clear();
  for (std::size_t i = 0; i < max_base_length; ++i) {
    const std::uint64_t c = (code >> (6 * i)) & 63;
    if (c == 0) break;
    base += char_of(c);
  }
}

name_skips::directory& skips_of(name_skips& skips, std::string_view dir) {
  const std::string folded = fold_case(dir);
  for (name_skips::directory& d : skips.dirs)
    if (d.folded_dir == folded) return d;
  skips.dirs.push_back({folded, {}, {}});
  return skips.dirs.back();
}

// The number of the folded extension in `d`, numbered on first sight;
// nullopt when it has a NUL (which would run into the padding) or the
// directory numbers as many as it may.
std::optional<std::uint64_t> extension_number(name_skips::directory& d, std::string_view extn) {
  extn = extn.substr(0, max_extn_length);
  if (extn.find('\0') != std::string_view::npos) return std::nullopt;
  name_skips::extension e{};
  for (std::size_t i = 0; i < extn.size(); ++i) e[i] = ascii_upper(extn[i]);
  const auto found = std::find(d.extensions.begin(), d.extensions.end(), e);
  if (found != d.extensions.end()) return static_cast<std::uint64_t>(found - d.extensions.begin());
  if (d.extensions.size() == name_skips::most_extensions) return std::nullopt;
  d.extensions.push_back(e);
  return d.extensions.size() - 1;
}

const name_skips::skip* skip_from(const name_skips::directory& d, std::uint64_t from) {
  return table_find(d.skips, finish_hash(from),
                    [&](const name_skips::skip& s) { return s.from == from; });
}

void set_skip(name_skips::directory& d, std::uint64_t from, std::uint64_t to) {
  if (name_skips::skip* held = table_find(
          d.skips, finish_hash(from), [&](const name_skips::skip& s) { return s.from == from; })) {
    held->to = to;
    return;
  }
  table_insert(d.skips, {from, to});
}
}  // namespace

bool is_reserved_name(std::string_view short_name) {
  static constexpr std::array<std::string_view, 3> reserved = {page_temp_name, page_index_name,
                                                               image_index_name};
  return std::any_of(reserved.begin(), reserved.end(),
                     [&](std::string_view n) { return equal_ignoring_case(short_name, n); });
}

void make_local_name(std::string& full_name, std::string& short_name, std::string_view dir,
                     std::string_view name, std::string_view extn) {
  short_name.assign(name.substr(0, max_base_length));
  short_name.append(extn.substr(0, max_extn_length));
  full_name.assign(dir);
  full_name.append(short_name);
}

void count_up(std::string& base) {
  // The eighth character is the lowest digit; a 'Z' carries leftwards, a
  // carry past the first character is lost.
  std::size_t pos = std::min(base.size(), max_base_length);
  while (pos-- > 0) {
    char& c = base[pos];
    if (c == 'Z') {
      c = '0';
      continue;
    }
    std::size_t digit = filechar.find(c);
    // Outside the alphabet (a lower-case letter): restarts at '0', no carry.
    c = digit == std::string_view::npos ? '0' : filechar[digit + 1];
    return;
  }
}

namespace {

// The walk along a sequence from `at` (the code of the base in the
// buffers) to its first free name, jumping over the stretches earlier walks
// found taken; every place it passes then skips to where it stopped.
// Leaves the name in the buffers.
void walk_with_skips(const name_world& w, name_buffers& nb, std::string_view dir,
                     name_skips::directory& d, std::uint64_t extension, std::uint64_t at) {
  std::vector<std::uint64_t>& passed = nb.resume.passed;
  passed.clear();
  for (;;) {
    if (const name_skips::skip* to = skip_from(d, at)) {
      passed.push_back(at);
      at = to->to;
      base_of(at, nb.base);
      continue;
    }
    make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
    if (!is_taken(w, dir, nb.full_name, nb.short_name)) break;
    passed.push_back(at);
    next_candidate(nb.base);
    const std::optional<std::uint64_t> next = place_code(nb.base, extension);
    if (!next) {
      // Cannot happen for the bases unique_name makes; the rest of the walk
      // goes without skips, and the places passed skip to the last coded.
      passed.pop_back();
      for (const std::uint64_t p : passed) set_skip(d, p, at);
      make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
      while (is_taken(w, dir, nb.full_name, nb.short_name)) {
        next_candidate(nb.base);
        make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
      }
      return;
    }
    at = *next;
  }
  for (const std::uint64_t p : passed) set_skip(d, p, at);
}

}  // namespace

void unique_name(const platform& host, const paths& where, const deferred_copies& deferred,
                 name_buffers& nb, std::string_view dir, std::string_view page,
                 std::string_view filename, std::string_view extn, background_copies* copies) {
  const name_world w{host.fs, where, deferred, copies};
  std::string_view from = filename.empty() ? page : filename;
  nb.extension.assign(extn.empty() ? default_extn : extn);

  nb.base.clear();
  for (char c : from)
    if (filechar.find(ascii_upper(c)) != std::string_view::npos) nb.base += c;
  if (nb.base.empty()) nb.base.assign(default_base);

  if (optimised().name_skips) {
    name_skips::directory& d = skips_of(nb.resume, dir);
    if (const std::optional<std::uint64_t> extension = extension_number(d, nb.extension))
      if (const std::optional<std::uint64_t> start = place_code(nb.base, *extension)) {
        walk_with_skips(w, nb, dir, d, *extension, *start);
        return;
      }
  }
  make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
  while (is_taken(w, dir, nb.full_name, nb.short_name)) {
    next_candidate(nb.base);
    make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
  }
}

}  // namespace tarnwick
