#include "text/url.h"

#include <cstddef>

namespace tarnwick {

namespace {

constexpr std::size_t none = std::string_view::npos;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void parse_url(std::string_view url, std::string& site, std::string& page, std::string& name,
               std::string& extn, std::string& ref) {
  site.clear();
  page.clear();
  name.clear();
  extn.clear();
  ref.clear();

  // Site: only a URL with a ':' somewhere has one. It is the scheme with its
  // ':', at most two '/', and the host; whatever stands between the host and
  // the next separator (a port) is dropped.
  std::size_t path_start = 0;
  if (std::size_t colon = url.find(':'); colon != none) {
    std::size_t i = colon + 1;
    const std::size_t slashes_from = i;
    while (i < url.size() && i - slashes_from < 2 && url[i] == '/') ++i;
    site.assign(url.substr(0, i));
    std::size_t host_end = i;
    while (host_end < url.size() && !is_separator(url[host_end]) && url[host_end] != ':')
      ++host_end;
    site.append(url.substr(i, host_end - i));
    i = host_end;
    while (i < url.size() && !is_separator(url[i])) ++i;
    path_start = i;
  }

  // One walk over the path. Until the first '.' or '#' every separator
  // moves the name start behind it; the last '.' and the last '#' of the
  // whole path mark the extension and the fragment.
  const std::string_view path = url.substr(path_start);
  std::size_t pname = path.empty() ? none : 0;
  std::size_t pextn = none;
  std::size_t pref = none;
  bool extn_found = false;
  for (std::size_t j = 0; j < path.size(); ++j) {
    char c = path[j];
    if (c == '.') {
      pextn = j;
      extn_found = true;
    } else if (c == '#') {
      pref = j;
      extn_found = true;
    } else if (!extn_found && is_separator(c)) {
      pname = j + 1;
    }
  }

  // The parts are cut off the end in the order ref, extn, name. Each runs
  // from its start to the end as it stands then; a '.' behind the last '#'
  // lies past the end the ref cut left, so its extension runs to the end of
  // the whole path and the name keeps the real extension.
  std::size_t end = path.size();
  if (pref != none) {
    ref.assign(path.substr(pref));
    end = pref;
  }
  if (pextn != none) {
    if (pextn < end) {
      extn.assign(path.substr(pextn, end - pextn));
      end = pextn;
    } else {
      extn.assign(path.substr(pextn));
    }
  }
  if (pname != none) {
    name.assign(path.substr(pname, end - pname));
    // Every separator of the directory comes before the first '.' or '#',
    // and there each becomes '/'. The name, the extension and the fragment
    // keep theirs as written.
    page.assign(path.substr(0, pname));
    for (char& c : page)
      if (c == '\\') c = '/';
  }
}

}  // namespace tarnwick
