// What the fuzz targets share: a DOS file system held in memory (files are
// strings keyed by their DOS path, letter case folded, '\' and '/' alike;
// device names always exist; every write the program attempts is recorded,
// so a target can check where the program tried to put things), a run over
// it, and plain readings of the line and word rules.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "support/run.h"

namespace tarnwick::fuzz {

/// The key a DOS path is stored under: ASCII upper case, '/' separators.
std::string mem_key(std::string_view dos_path);

/// True when the last component of a DOS path is a device (CON, NUL, ...).
bool mem_is_device(std::string_view dos_path);

/// The directory part of a key ("" for a bare name) and its last component.
std::string mem_parent(const std::string& key);
std::string mem_leaf(const std::string& key);

/// True when the platform can create a file of this name in a directory.
bool mem_leaf_ok(std::string_view leaf);

/// True when DOS would create a file of this name: a base of 1 to 8 and an
/// extension of 0 to 3 characters, none of them a blank, a control byte or
/// one of "*+,./:;<=>?[\]|.
bool mem_dos_name_ok(std::string_view leaf);

struct mem_fs final : file_system {
  /// Contents by key; `names` keeps each file's path as first written.
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> names;
  /// Every path handed to open_write, rename (target) and remove, as given.
  std::vector<std::string> writes;
  /// The directories that exist, by key without a trailing '/' ("" is the
  /// current directory). A file can be created only in one of them, under
  /// a name that is not empty, "." or ".." and holds no wildcard (as the
  /// host platform allows; a ".." on the way is no directory here).
  std::set<std::string> dirs{""};

  /// Puts a file in place (a fixture; not recorded as a write).
  void put(std::string_view dos_path, std::string bytes);
  /// The file's bytes, or null when there is none.
  const std::string* get(std::string_view dos_path) const;

  std::unique_ptr<byte_source> open_read(const std::string& dos_path) override;
  std::unique_ptr<byte_sink> open_write(const std::string& dos_path) override;
  bool remove(const std::string& dos_path) override;
  bool rename(const std::string& from, const std::string& to) override;
  bool can_open(const std::string& dos_path) override;

 private:
  bool is_dir(const std::string& key) const { return dirs.count(key) == 1; }
};

/// A console that shows nothing and never waits.
struct null_console final : console_sink {
  void text(std::string_view) override {}
  void control(std::string_view) override {}
  int read_key() override { return 0; }
  bool interactive() const override { return false; }
};

/// A fresh run over a mem_fs, with standard output and error captured.
struct mem_world {
  mem_world();
  ~mem_world();
  mem_world(const mem_world&) = delete;
  mem_world& operator=(const mem_world&) = delete;

  /// Everything written to standard output / error so far.
  const std::string& out_text();
  const std::string& err_text();

  mem_fs fs;
  null_console console;
  text_screen screen;
  std::string out_bytes, err_bytes;
  out_file out, err;
  run r;
};

/// Splits fuzz input into sections at each occurrence of `sep`.
std::vector<std::string> split_sections(std::string_view data, std::string_view sep,
                                        std::size_t max_sections);

/// The line reader's rules, read the plain way: the lines (and the result
/// of each call) that the line reader must give for these bytes.
struct reference_reader {
  std::string_view bytes;
  std::size_t pos = 0;
  /// The next line into `out`; 1 when the bytes ended during this call.
  int next(std::string& out);
};

/// The space-separated words of a line, as the word reader takes them.
std::vector<std::string> reference_words(std::string_view line);

/// Stops the fuzz target with a message: an invariant was broken.
[[noreturn]] void fail(const char* what, std::string_view detail = {});

}  // namespace tarnwick::fuzz
