#include "intake/page_copies.h"

#include <algorithm>
#include <vector>

#include "driver/messages.h"
#include "intake/copy.h"
#include "platform/dos_path.h"
#include "store/entry.h"

namespace tarnwick {

bool defers_page_copies() {
#ifdef TARNWICK_PLAIN_LOOKUPS
  return false;
#else
  return true;
#endif
}

void defer_page_copy(run& r, const std::string& path, const std::string& source) {
  r.flag = 1;  // as a copy does, whatever becomes of it
  deferred_copies& d = r.deferred;
  d.by_path.insert_or_assign(fold_case(path), page_copy{path, source, r.store.temp, d.made++});
}

bool is_deferred(const run& r, const std::string& path) {
  return !r.deferred.by_path.empty() && r.deferred.by_path.count(fold_case(path)) != 0;
}

void make_deferred_copies(run& r) {
  std::vector<page_copy> copies;
  copies.reserve(r.deferred.by_path.size());
  for (auto& [key, copy] : r.deferred.by_path) copies.push_back(std::move(copy));
  r.deferred.by_path.clear();
  std::sort(copies.begin(), copies.end(),
            [](const page_copy& a, const page_copy& b) { return a.order < b.order; });
  for (const page_copy& c : copies) {
    copy_result result = copyfile(r, c.path, c.source);
    if (result == copy_result::failed || result == copy_result::no_destination) {
      warn(r, c.path + " could not be written; it is left for a later run");
      drop_entry(r.store, c.page);
    }
  }
}

void before_reading_cached_file(run& r, const std::string& source) {
  if (r.deferred.by_path.empty()) return;
  // The pages' directory stands for all of them: pagetemp lies in it.
  if (r.os.fs.same_directory(source, r.path.pagetemp)) make_deferred_copies(r);
}

std::optional<page_copy> take_deferred_copy(run& r, const std::string& path) {
  auto& by_path = r.deferred.by_path;
  if (by_path.empty()) return std::nullopt;
  auto it = by_path.find(fold_case(path));
  if (it == by_path.end()) return std::nullopt;
  page_copy c = std::move(it->second);
  by_path.erase(it);
  return c;
}

}  // namespace tarnwick
