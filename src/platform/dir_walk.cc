#include "platform/dir_walk.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

namespace {

/// The names of one batch, their bytes side by side in one buffer.
class name_batch {
 public:
  void add(std::string_view name, dir_item_kind kind) {
    names_.push_back({bytes_.size(), name.size(), kind});
    bytes_.append(name);
  }
  std::size_t size() const { return names_.size(); }
  /// Keeps the `n` smallest names, sorted.
  void keep_smallest(std::size_t n) {
    auto less = [this](const stored& a, const stored& b) { return view(a) < view(b); };
    if (names_.size() > n) {
      std::nth_element(names_.begin(), names_.begin() + static_cast<std::ptrdiff_t>(n),
                       names_.end(), less);
      names_.resize(n);
    }
    std::sort(names_.begin(), names_.end(), less);
    std::string packed;
    packed.reserve(bytes_.size());
    for (stored& s : names_) {
      const std::size_t at = packed.size();
      packed.append(view(s));
      s.at = at;
    }
    bytes_ = std::move(packed);
  }
  std::string_view name(std::size_t i) const { return view(names_[i]); }
  dir_item_kind kind(std::size_t i) const { return names_[i].kind; }
  void clear() {
    names_.clear();
    bytes_.clear();
  }

 private:
  struct stored {
    std::size_t at;
    std::size_t size;
    dir_item_kind kind;
  };
  std::string_view view(const stored& s) const {
    return std::string_view(bytes_).substr(s.at, s.size);
  }
  std::vector<stored> names_;
  std::string bytes_;
};

}  // namespace

walk_end walk_sorted(const name_reading& read, const walk_fn& each, std::size_t batch) {
  assert(batch >= 1);
  std::optional<std::string> after;  // the last name handed on
  name_batch b;
  for (;;) {
    b.clear();
    // Once the batch has been cut to its smallest names, a name above the
    // largest of them cannot belong to it.
    std::optional<std::string> bound;
    bool cut = false;
    const bool read_whole = read([&](std::string_view name, dir_item_kind kind) {
      if (after && name <= *after) return;
      if (bound && name >= *bound) return;
      b.add(name, kind);
      if (b.size() == 2 * batch) {
        b.keep_smallest(batch);
        bound = std::string(b.name(batch - 1));
        cut = true;
      }
    });
    if (!read_whole) return walk_end::unreadable;
    const bool last = !cut && b.size() <= batch;
    b.keep_smallest(batch);
    for (std::size_t i = 0; i < b.size(); ++i)
      if (!each(b.name(i), b.kind(i))) return walk_end::stopped;
    if (last || b.size() == 0) return walk_end::done;
    after = std::string(b.name(b.size() - 1));
  }
}

walk_end walk_directory(const std::string& host_path, const walk_fn& each, std::size_t batch) {
  return walk_sorted(
      [&](const dir_name_fn& names) { return read_directory_names(host_path, names); }, each,
      batch);
}

}  // namespace tarnwick
