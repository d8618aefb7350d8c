#include "intake/page_copies.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "driver/messages.h"
#include "intake/copy.h"
#include "store/entry.h"

namespace tarnwick {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::size_t folded_name_hash::operator()(std::string_view s) const noexcept {
  std::size_t h = 0xcbf29ce484222325ull;  // FNV-1a over the upper-cased bytes
  for (char c : s) h = (h ^ static_cast<unsigned char>(upper(c))) * 0x100000001b3ull;
  return h;
}

bool folded_name_equal::operator()(std::string_view a, std::string_view b) const noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool defers_page_copies() {
#ifdef TARNWICK_PLAIN_LOOKUPS
  return false;
#else
  return true;
#endif
}

bool defer_page_copy(run& r, const std::string& source) {
  deferred_copies& d = r.deferred;
  entry* page = r.store.temp;
  if (page == nullptr || d.sources.size() + source.size() > UINT32_MAX || d.made == UINT32_MAX)
    return false;
  r.flag = 1;  // as a copy does, whatever becomes of it
  page_copy c{page, static_cast<std::uint32_t>(d.sources.size()),
              static_cast<std::uint32_t>(source.size()), d.made++};
  d.sources += source;
  d.by_name.insert_or_assign(page->filename, c);
  return true;
}

bool is_deferred(const run& r, std::string_view dir, std::string_view name) {
  const deferred_copies& d = r.deferred;
  return !d.by_name.empty() && dir == r.path.pagedir && d.by_name.count(name) != 0;
}

std::string source_of(const run& r, const page_copy& c) {
  return r.deferred.sources.substr(c.source_at, c.source_len);
}

void make_deferred_copies(run& r) {
  deferred_copies& d = r.deferred;
  if (d.by_name.empty()) return;
  std::vector<page_copy> copies;
  copies.reserve(d.by_name.size());
  for (const auto& [name, copy] : d.by_name) copies.push_back(copy);
  std::sort(copies.begin(), copies.end(),
            [](const page_copy& a, const page_copy& b) { return a.order < b.order; });
  const std::string sources = std::move(d.sources);
  d.by_name.clear();
  d.sources.clear();
  for (const page_copy& c : copies) {
    const std::string path = r.path.pagedir + std::string(c.page->filename);
    copy_result result = copyfile(r, path, sources.substr(c.source_at, c.source_len));
    if (result == copy_result::failed || result == copy_result::no_destination) {
      warn(r, path + " could not be written; it is left for a later run");
      drop_entry(r.store, c.page);
    }
  }
}

void before_reading_cached_file(run& r, const std::string& source) {
  if (r.deferred.by_name.empty()) return;
  // The pages' directory stands for all of them: pagetemp lies in it.
  if (r.os.fs.same_directory(source, r.path.pagetemp)) make_deferred_copies(r);
}

std::optional<page_copy> take_deferred_copy(run& r, std::string_view name) {
  deferred_copies& d = r.deferred;
  if (d.by_name.empty()) return std::nullopt;
  auto it = d.by_name.find(name);
  if (it == d.by_name.end()) return std::nullopt;
  page_copy c = it->second;
  d.by_name.erase(it);
  return c;
}

}  // namespace tarnwick
