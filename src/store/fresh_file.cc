#include "store/fresh_file.h"

#include <vector>

#include "store/messages.h"

namespace tarnwick {

out_file open_fresh(file_system& fs, const std::string& path) {
  // A file that could not be opened for writing in place is not written at
  // all: a read-only index or a directory in its place stays as it is.
  if (!fs.can_replace(path)) return out_file{};
  // Made anew: a stale one, or a link in its place, is removed first.
  return create_out(fs, path + std::string(new_file_suffix));
}

void put_fresh_in_place(const platform& host, out_file& out, const std::string& path,
                        std::string_view what) {
  file_system& fs = host.fs;
  const std::string fresh = path + std::string(new_file_suffix);
  auto give_up = [&](std::string_view failed) {
    warn(host, path + " could not be " + std::string(failed) + "; the previous " +
                   std::string(what) + " is kept");
    (void)fs.remove(fresh);
  };
  if (!out.close()) {
    give_up("written");
    return;
  }
  if (!fs.rename(fresh, path)) give_up("replaced");
}

void put_fresh_together(const platform& host, std::span<fresh_file> files) {
  file_system& fs = host.fs;
  auto fresh_of = [](const fresh_file& f) { return f.path + std::string(new_file_suffix); };
  std::vector<char> opened(files.size()), whole(files.size());
  bool all_whole = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    opened[i] = files[i].out.is_open();
    whole[i] = files[i].out.close() && opened[i];
    if (opened[i] && !whole[i])
      warn(host, files[i].path + " could not be written; the previous index is kept");
    all_whole = all_whole && whole[i];
  }
  std::size_t placed = 0;
  if (all_whole) {
    while (placed < files.size() && fs.rename(fresh_of(files[placed]), files[placed].path))
      ++placed;
    if (placed == files.size()) return;
    // A rename in the directory where both new files were just made: the
    // ones renamed before it cannot be taken back.
    whole[placed] = false;
    warn(host, files[placed].path + " could not be replaced; the previous index is kept" +
                   (placed > 0 ? ", and no longer agrees with " + files[0].path : std::string()));
  }
  for (std::size_t i = placed; i < files.size(); ++i) {
    if (opened[i]) (void)fs.remove(fresh_of(files[i]));
    if (whole[i]) warn(host, files[i].path + " is left as it was too, so that the indexes agree");
  }
}

}  // namespace tarnwick
