// Shared helpers of the unit tests: a scoped temporary directory, whole-file
// helpers, a recording console, screen cell helpers and a fresh run over a
// real temporary tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/stream.h"
#include "support/run.h"

namespace tarnwick::testing {

/// A fresh directory under $TMPDIR, removed with everything in it at the end
/// of the scope (kept when TARNWICK_KEEP_TMP is set, for a failing test).
class scoped_temp_dir {
 public:
  scoped_temp_dir();
  ~scoped_temp_dir();
  scoped_temp_dir(const scoped_temp_dir&) = delete;
  scoped_temp_dir& operator=(const scoped_temp_dir&) = delete;
  /// The host path, without a trailing '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// Host-path file helpers (these bypass the platform layer on purpose).
void write_host_file(const std::string& host_path, std::string_view bytes);
std::string read_host_file(const std::string& host_path);  // "" when missing
bool host_file_exists(const std::string& host_path);
void make_host_dir(const std::string& host_path);
/// The names in a host directory, sorted.
std::vector<std::string> list_host_dir(const std::string& host_path);

/// The whole file at DOS path `dos`, read through the platform layer, or
/// "<closed>" when it cannot be opened.
std::string read_through(file_system& fs, const std::string& dos);
/// Writes `bytes` as the whole file at DOS path `dos` through the platform
/// layer; false when it cannot be opened or written whole.
bool write_through(file_system& fs, const std::string& dos, std::string_view bytes);

/// Records what the console layer hands its sink.
struct recording_console final : console_sink {
  std::string texts, controls;
  std::vector<int> keys;  // returned by read_key in turn, then 0
  std::size_t keys_read = 0;
  bool is_terminal = true;
  void text(std::string_view b) override { texts.append(b); }
  void control(std::string_view b) override { controls.append(b); }
  int read_key() override { return keys_read < keys.size() ? keys[keys_read++] : 0; }
  bool interactive() const override { return is_terminal; }
};

/// The cell at a 1-based column and row of the screen, as DOS counts them.
const screen_cell& cell(const text_screen& s, int column, int row);
/// The characters of one row from column `from` through column `to`.
std::string row_text(const text_screen& s, int row, int from, int to);

/// Standard output and standard error of a run, captured in strings.
struct captured_output {
  /// What the run wrote to standard output / standard error so far.
  std::string out_text();
  std::string err_text();

  std::string out_bytes, err_bytes;
  out_file out{string_sink(out_bytes)};
  out_file err{string_sink(err_bytes)};
};

/// A run over a fresh temporary directory. The file system caches directory
/// listings and sees only its own changes afterwards: write fixture files
/// with the host helpers before the code under test first touches their
/// directory (or make a new test_world). The DOS drive C: is that
/// directory, and so is the current directory: "C:\out\" is <tmp>/out/,
/// "tarnwick.rpt" is <tmp>/tarnwick.rpt. Standard output and standard error
/// are captured.
struct test_world : captured_output {
  test_world();
  ~test_world();

  /// The host path of a file below the temporary directory ("out/a.htm").
  std::string host(std::string_view relative) const;

  scoped_temp_dir dir;
  std::unique_ptr<file_system> fs;
  recording_console console;
  text_screen screen;
  run r;
};

}  // namespace tarnwick::testing
