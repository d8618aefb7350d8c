#include "platform/posix_dir_cache.h"

#include <iterator>
#include <optional>

namespace tarnwick::posix {

listing& dir_cache::listing_for(const std::string& dir) {
  auto it = dirs.find(dir);
  if (it != dirs.end()) return it->second;
  listing& l = dirs[dir];
  int err = 0;
  bool held = true;
  bool whole = false;
  bool ok = for_each_name(dir, err, whole, [&](int dfd, dirent* e) {
    entry_info info;
    switch (e->d_type) {
      case DT_DIR:
        info = {entry_kind::directory, readability::no};
        break;
      case DT_REG:
        info = {entry_kind::file, readability::unknown};
        break;
      default:  // links, devices, and file systems that do not say
        info = probe_at(dfd, e->d_name);
        break;
    }
    if (held && !l.add(e->d_name, info)) held = false;
  });
  if (ok && !held)
    unhold(l);
  else if (ok)
    l.st = whole ? listing::state::listed : listing::state::partial;
  else if (err == ENOENT || err == ENOTDIR)
    l.st = listing::state::missing;
  else
    l.st = listing::state::unreadable;
  return l;
}

// A directory too big to hold in memory is asked every time.
void dir_cache::unhold(listing& l) {
  l = listing{};
  l.st = listing::state::unheld;
}

found_name dir_cache::lookup(const std::string& dir, const std::string& name) {
  if (!enabled) return host_lookup(dir, name);
  if (lazy_listings && dirs.find(dir) == dirs.end()) {
    // The name as written, when it is there, is what a listing would give
    // too. Nothing this cache would have to remember is lost: a name it
    // holds ahead of the host (a reserved file) comes from a listing.
    std::size_t& asked = asked_unlisted[dir];
    if (asked < asks_before_listing) {
      ++asked;
      if (std::optional<found_name> f = present_as_written(dir, name)) return *f;
    }
  }
  listing& l = listing_for(dir);
  switch (l.st) {
    case listing::state::missing:
      return {false, name, {}};
    case listing::state::unreadable: {
      // A directory that may be searched but not listed: only the name
      // as written can be found.
      if (std::optional<found_name> f = exact_lookup(dir, name)) return *f;
      return {false, name, {}};
    }
    case listing::state::unheld:
      return host_lookup(dir, name);
    case listing::state::listed:
    case listing::state::partial:
      break;
  }
  listing::hit h = l.find(name);
  if (h.first == nullptr) {
    // A listing that broke off never saw the names after the break.
    if (l.st == listing::state::partial)
      if (std::optional<found_name> f = exact_lookup(dir, name)) return *f;
    return {false, name, {}};
  }
  return {true, std::string(l.name_of(*h.first)), {h.first->kind(), h.first->readable()}};
}

void dir_cache::note_added(const std::string& dir, const std::string& name, entry_info info) {
  auto it = dirs.find(dir);
  if (it != dirs.end() &&
      (it->second.st == listing::state::listed || it->second.st == listing::state::partial) &&
      !it->second.add(name, info))
    unhold(it->second);
}

void dir_cache::note_dropped(const std::string& dir, const std::string& name) {
  auto it = dirs.find(dir);
  if (it != dirs.end()) it->second.drop(name);
}

// Records a name as the host now has it, whatever this object did to it.
void dir_cache::note_as_on_host(const std::string& dir, const std::string& name) {
  if (!enabled) return;
  std::string full = join(dir, name);
  if (name_presence(full) != presence::absent)
    note_added(dir, name, probe(full));
  else
    note_dropped(dir, name);
}

// A renamed directory takes its listings (and those below it) along.
void dir_cache::forget_below(const std::string& dir) {
  for (auto it = dirs.begin(); it != dirs.end();) {
    const std::string& k = it->first;
    bool below = k == dir || (k.size() > dir.size() && k.compare(0, dir.size(), dir) == 0 &&
                              k[dir.size()] == '/');
    it = below ? dirs.erase(it) : std::next(it);
  }
}

}  // namespace tarnwick::posix
