#include "intake/names.h"

#include <algorithm>
#include <array>

#include "intake/config.h"
#include "intake/page_copies.h"
#include "platform/dos_path.h"

namespace tarnwick {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// A candidate is taken when the program keeps a file of that name itself,
// when a page copy still to be made will create it, or when a file of that
// path can be opened. Only a plain DOS name is ever
// probed: an extension from a URL can hold a separator, a drive colon or a
// wildcard, and such a name must never lead the file system anywhere. It
// counts as free (nothing can be created under it; the intake copies
// nothing for it).
bool is_taken(run& r, std::string_view dir, const std::string& nname, const std::string& sname) {
  if (!is_plain_dos_name(sname)) return false;
  if (is_reserved_name(sname)) return true;
  if (is_deferred(r, dir, sname)) return true;
  return r.os.fs.can_open(nname);
}

// The change between two candidates: a short base is first filled with '0'
// to eight characters, a full one is counted up.
void next_candidate(std::string& fname) {
  if (fname.size() < max_base_length)
    fname.resize(max_base_length, '0');
  else
    strinc(fname);
}

#ifndef TARNWICK_PLAIN_LOOKUPS
// The sequence of candidates depends on the directory, the first eight
// characters of the base in their own case (a lower-case letter counts
// differently from an upper-case one) and the extension cut to four. Letter
// case of the directory and the extension does not change which files are
// tested, so those are folded and sequences that differ only there share
// one resume point.
std::string resume_key(std::string_view dir, std::string_view fname, std::string_view fextn) {
  std::string key = fold_case(dir);
  key += '\n';
  key.append(fname.substr(0, max_base_length));
  key += '\n';
  key += fold_case(fextn.substr(0, max_extn_length));
  return key;
}
#endif

}  // namespace

bool is_reserved_name(std::string_view short_name) {
  static constexpr std::array<std::string_view, 3> reserved = {page_temp_name, page_index_name,
                                                                image_index_name};
  return std::any_of(reserved.begin(), reserved.end(),
                     [&](std::string_view n) { return same_ignoring_case(short_name, n); });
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

void unique_name(run& r, std::string_view dir, std::string_view page, std::string_view filename,
                 std::string_view extn) {
  name_buffers& nb = r.names;
  std::string_view base = filename.empty() ? page : filename;
  nb.fextn.assign(extn.empty() ? default_extn : extn);

  nb.fname.clear();
  for (char c : base)
    if (filechar.find(upper(c)) != std::string_view::npos) nb.fname += c;
  if (nb.fname.empty()) nb.fname.assign(default_base);

#ifndef TARNWICK_PLAIN_LOOKUPS
  // Within a run the names taken in a directory only grow, apart from the
  // name a failed copy hands back. So every candidate before the last name
  // this sequence handed out is still taken, and the search resumes at that
  // name, testing it again first.
  std::string key = resume_key(dir, nb.fname, nb.fextn);
  if (auto it = nb.resume.find(key); it != nb.resume.end()) nb.fname = it->second;
#endif

  makepath(nb.nname, nb.sname, dir, nb.fname, nb.fextn);
  while (is_taken(r, dir, nb.nname, nb.sname)) {
    next_candidate(nb.fname);
    makepath(nb.nname, nb.sname, dir, nb.fname, nb.fextn);
  }

#ifndef TARNWICK_PLAIN_LOOKUPS
  nb.resume.insert_or_assign(std::move(key), nb.fname);
#endif
}

}  // namespace tarnwick
