#include "intake/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "intake/background_copies.h"
#include "intake/fat.h"
#include "intake/page_copies.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "run/config.h"
#include "store/optimisations.h"
#include "store/report.h"

namespace tarnwick {

namespace {

// The history and the report lie in directories of their own, which may be
// the pages' directory: while they are, their names are the program's too.
bool is_reserved_here(run& r, const std::string& nname, const std::string& sname) {
  file_system& fs = r.os.fs;
  if (equal_ignoring_case(sname, history_file_name))
    return fs.same_directory(nname, r.path.netdir + std::string(history_file_name));
  if (equal_ignoring_case(sname, report_file_name))
    return fs.same_directory(nname, std::string(report_file_name));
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
bool is_taken(run& r, std::string_view dir, const std::string& nname, const std::string& sname) {
  if (!is_plain_dos_name(sname)) return false;
  if (is_reserved_name(sname) || is_reserved_here(r, nname, sname)) return true;
  if (is_deferred(r.deferred, r.path.pagedir, dir, sname)) return true;
  settle_copy_to(r, nname);  // a copy that failed frees its name
  return r.os.fs.name_taken(nname);
}

// The change between two candidates: a short base is first filled with '0'
// to eight characters, a full one is counted up.
void next_candidate(std::string& fname) {
  if (fname.size() < max_base_length)
    fname.resize(max_base_length, '0');
  else
    strinc(fname);
}

using place = name_skips::place;

// The place of a candidate on its sequence; nullopt for one the skips do
// not hold (a NUL in the extension would run into the padding).
std::optional<place> place_of(std::string_view fname, std::string_view fextn) {
  fname = fname.substr(0, max_base_length);
  fextn = fextn.substr(0, max_extn_length);
  if (fextn.find('\0') != std::string_view::npos) return std::nullopt;
  place p{};
  std::copy(fname.begin(), fname.end(), p.begin());
  for (std::size_t i = 0; i < fextn.size(); ++i) p[max_base_length + i] = ascii_upper(fextn[i]);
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

void makepath(std::string& filename, std::string& sname, std::string_view dir,
              std::string_view name, std::string_view extn) {
  sname.assign(name.substr(0, max_base_length));
  sname.append(extn.substr(0, max_extn_length));
  filename.assign(dir);
  filename.append(sname);
}

void strinc(std::string& fname) {
  // The eighth character is the lowest digit; a 'Z' carries leftwards, a
  // carry past the first character is lost.
  std::size_t pos = std::min(fname.size(), max_base_length);
  while (pos-- > 0) {
    char& c = fname[pos];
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
// skips to where it stopped. Leaves the name in fname, sname and nname.
void walk_with_skips(run& r, std::string_view dir, place at) {
  name_buffers& nb = r.names;
  name_skips::directory& d = skips_of(nb.resume, dir);
  std::vector<place>& passed = nb.resume.passed;
  passed.clear();
  for (;;) {
    if (const place* to = skip_from(d, at)) {
      passed.push_back(at);
      at = *to;
      nb.fname.assign(base_of(at));
      continue;
    }
    makepath(nb.nname, nb.sname, dir, nb.fname, nb.fextn);
    if (!is_taken(r, dir, nb.nname, nb.sname)) break;
    passed.push_back(at);
    next_candidate(nb.fname);
    at = *place_of(nb.fname, nb.fextn);
  }
  for (const place& p : passed) set_skip(d, p, at);
}

}  // namespace

void unique_name(run& r, std::string_view dir, std::string_view page, std::string_view filename,
                 std::string_view extn) {
  name_buffers& nb = r.names;
  std::string_view base = filename.empty() ? page : filename;
  nb.fextn.assign(extn.empty() ? default_extn : extn);

  nb.fname.clear();
  for (char c : base)
    if (filechar.find(ascii_upper(c)) != std::string_view::npos) nb.fname += c;
  if (nb.fname.empty()) nb.fname.assign(default_base);

  if (optimised().name_skips) {
    if (std::optional<place> start = place_of(nb.fname, nb.fextn)) {
      walk_with_skips(r, dir, *start);
      return;
    }
  }
  makepath(nb.nname, nb.sname, dir, nb.fname, nb.fextn);
  while (is_taken(r, dir, nb.nname, nb.sname)) {
    next_candidate(nb.fname);
    makepath(nb.nname, nb.sname, dir, nb.fname, nb.fextn);
  }
}

}  // namespace tarnwick
