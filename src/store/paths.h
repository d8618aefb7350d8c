// Where the collection and the browser's files lie.
#pragma once

#include <string>

namespace tarnwick {

/// The directories from the configuration and the paths derived from them.
struct paths {
  std::string pagedir, imagedir, netdir, cachedir;
  std::string pageindex, imageindex, pagetemp, fatindex;
};

}  // namespace tarnwick
