// A run for tests that need no files: the scanner on in-memory streams and
// the link handlers on tag texts. Standard output, standard error and the
// report are captured in strings.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/run.h"
#include "support/test_support.h"

namespace tarnwick::testing {

/// A file system in which nothing exists and nothing can be created.
struct no_files final : file_system {
  std::unique_ptr<byte_source> open_read(const std::string&) override { return nullptr; }
  std::unique_ptr<byte_sink> open_write(const std::string&) override { return nullptr; }
  bool remove(const std::string&) override { return false; }
  bool rename(const std::string&, const std::string&) override { return false; }
  bool can_open(const std::string&) override { return false; }
};

struct bare_run : captured_output {
  bare_run();
  ~bare_run();

  /// What the handlers wrote to the report so far.
  const std::string& report();

  /// Sets the switches given as upper-case letters ("LP").
  void set_options(const std::string& letters);

  no_files fs;
  text_screen screen;
  std::string report_bytes;
  run r;
};

}  // namespace tarnwick::testing
