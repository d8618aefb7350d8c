#include "store/fresh_file.h"

#include "driver/messages.h"

namespace tarnwick {

out_file open_fresh(file_system& fs, const std::string& path) {
  return open_out(fs, path + std::string(new_file_suffix));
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
