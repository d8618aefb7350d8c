#include "store/fresh_file.h"

#include "driver/messages.h"

namespace tarnwick {

out_file open_fresh(file_system& fs, const std::string& path) {
  // A file that could not be opened for writing in place is not written at
  // all: a read-only index or a directory in its place stays as it is.
  if (!fs.can_replace(path)) return out_file{};
  // Made anew: a stale one, or a link in its place, is removed first.
  return create_out(fs, path + std::string(new_file_suffix));
}

void put_fresh_in_place(run& r, out_file& out, const std::string& path, std::string_view what) {
  file_system& fs = r.os.fs;
  const std::string fresh = path + std::string(new_file_suffix);
  auto give_up = [&](std::string_view failed) {
    warn(r, path + " could not be " + std::string(failed) + "; the previous " + std::string(what) +
                " is kept");
    (void)fs.remove(fresh);
  };
  if (!out.close()) {
    give_up("written");
    return;
  }
  if (!fs.rename(fresh, path)) give_up("replaced");
}

}  // namespace tarnwick
