// What the host gives a run (the file system, the console, the two output
// streams) and how a run talks through it: progress lines on standard
// output, complaints about failures the run goes on after on standard error.
#pragma once

#include <string_view>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"

namespace tarnwick {

/// Everything the platform gives a run.
struct platform {
  file_system& fs;
  text_screen& screen;
  out_file& out;  // standard output: progress lines, listings
  out_file& err;  // standard error: failures the run goes on after
  // Whether each progress line goes out as it is said. Where nobody watches
  // standard output (a file or a pipe), lines wait in its buffer, and go out
  // before anything else the user may see: a warning, the screen, the end.
  bool lines_at_once = true;
};

/// Whether a step lets the run go on or ended it (after printing its message).
enum class [[nodiscard]] flow{go_on, stop};

/// Writes one progress line ("text\n") on standard output: at once, or
/// with the next ones (see platform::lines_at_once).
void say(const platform& host, std::string_view text);

/// Writes "tarnwick: <message>\n" on standard error, at once (standard
/// output is flushed first so the two stay in order).
void warn(const platform& host, std::string_view message);

}  // namespace tarnwick
