// One run of tarnwick-import: CACHE_DIR and DEST from the command line, the
// cache read, DEST written, the summary printed.
#pragma once

#include <string>
#include <vector>

#include "platform/stream.h"

namespace tarnwick {

/// Exit statuses: done (whatever was left out), bad usage, and an import
/// that could not be made or finished.
constexpr int import_done = 0;
constexpr int import_failed = 1;
constexpr int import_usage = 2;

/// What a run writes to and whether it shows progress.
struct import_console {
  out_file& out;
  out_file& err;
  bool progress = false;  // standard error is a terminal
};

/// Runs the import for the arguments after the program name; returns the
/// exit status.
int run_import(const std::vector<std::string>& args, import_console& con);

}  // namespace tarnwick
