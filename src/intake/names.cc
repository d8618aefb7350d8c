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

using place = name_skips::place;

// The place of a candidate on its sequence; nullopt for one the skips do
// not hold (a NUL in the extension would run into the padding).
std::optional<place> place_of(std::string_view base, std::string_view extension) {
  base = base.substr(0, max_base_length);
  extension = extension.substr(0, max_extn_length);
  if (extension.find('\0') != std::string_view::npos) return std::nullopt;
  place p{};
  std::copy(base.begin(), base.end(), p.begin());
  for (std::size_t i = 0; i < extension.size(); ++i)
    p[max_base_length + i] = ascii_upper(extension[i]);
  return p;
}

std::string_view base_of(const place& p) {
  const auto end = std::find(p.begin(), p.begin() + max_base_length, '\0');
  return {p.data(), static_cast<std::size_t>(end - p.begin())};
}

name_skips::directory& skips_of(name_skips& skips, std::string_view dir) {
  const std::string folded = fold_case(dir);
  for (name_skips::directory& d : skips.dirs)
    if (d.folded_dir == folded) return d;
  skips.dirs.push_back({folded, {}});
  return skips.dirs.back();
}

const place* skip_from(const name_skips::directory& d, const place& from) {
  const auto found = d.skips.find(from);
  return found == d.skips.end() ? nullptr : &found->second;
}

void set_skip(name_skips::directory& d, const place& from, const place& to) {
  d.skips.insert_or_assign(from, to);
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

// The walk along a sequence from `at` to its first free name, jumping over
// the stretches earlier walks found taken; every place it passes then
// skips to where it stopped. Leaves the name in the buffers.
void walk_with_skips(const name_world& w, name_buffers& nb, std::string_view dir, place at) {
  name_skips::directory& d = skips_of(nb.resume, dir);
  std::vector<place>& passed = nb.resume.passed;
  passed.clear();
  for (;;) {
    if (const place* to = skip_from(d, at)) {
      passed.push_back(at);
      at = *to;
      nb.base.assign(base_of(at));
      continue;
    }
    make_local_name(nb.full_name, nb.short_name, dir, nb.base, nb.extension);
    if (!is_taken(w, dir, nb.full_name, nb.short_name)) break;
    passed.push_back(at);
    next_candidate(nb.base);
    at = *place_of(nb.base, nb.extension);
  }
  for (const place& p : passed) set_skip(d, p, at);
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
    if (std::optional<place> start = place_of(nb.base, nb.extension)) {
      walk_with_skips(w, nb, dir, *start);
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
