#include "store/fresh_file.h"

#include "platform/host.h"

namespace tarnwick {

out_file open_fresh(file_system& fs, const std::string& path) {
  // A file that could not be opened for writing in place is not written at
  // all: a read-only index or a directory in its place stays as it is.
  if (!fs.can_replace(path)) return out_file{};
  return open_out(fs, path + std::string(new_file_suffix));
}

void put_fresh_in_place(const platform& os, out_file& out, const std::string& path, std::string_view what) {
  file_system& fs = os.fs;
  const std::string fresh = path + std::string(new_file_suffix);
  auto give_up = [&](std::string_view failed) {
    warn(os, path + " could not be " + std::string(failed) + "; the previous " + std::string(what) +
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
