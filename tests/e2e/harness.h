// End-to-end harness: runs the built tarnwick binary in a fresh temporary
// directory made from a small description of files, captures what it prints
// and compares the directory afterwards byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/child.h"

namespace e2e {

/// Files by path relative to the sandbox root ('/' separated) -> bytes.
/// A key ending in '/' stands for a directory (its value is ignored).
using tree = std::map<std::string, std::string>;

/// What one run of the program gave.
struct result {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status when it exited normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  bool timed_out = false;
};

/// How to run the program.
struct invocation {
  std::vector<std::string> args;                         // after the program name
  std::string cwd;                                       // relative to the root; "" = root
  std::vector<std::pair<std::string, std::string>> env;  // added variables
  std::string binary;                                    // "" = the tarnwick under test
  int timeout_seconds = 30;
};

/// The page pass's thread count of a run that does not name one.
inline constexpr const char* default_page_threads = "4";

/// The tarnwick binary under test, and the reference build: the ones built
/// beside the tests, or TARNWICK_E2E_BINARY and TARNWICK_E2E_PLAIN_BINARY.
std::string binary_path();
std::string plain_binary_path();
/// A file of the source tree (for fixtures and the sample cache).
std::filesystem::path source_path(std::string_view relative);
/// The bytes of a file, or "" when it cannot be read.
std::string read_host_file(const std::filesystem::path& p);
/// Every regular file below `dir`, by relative path.
tree read_host_tree(const std::filesystem::path& dir);

/// A temporary directory for one test. It is removed at the end of its
/// scope unless a failure was recorded meanwhile; then it is kept and its
/// path is printed (TARNWICK_E2E_KEEP keeps every one).
/// Every run gets TARNWICK_DRIVE_C set to the root, so "C:\x\" is root/x/,
/// and TARNWICK_PAGE_THREADS set to default_page_threads unless the
/// invocation names a count: the page pass runs on several threads
/// whatever the machine has.
class sandbox {
 public:
  explicit sandbox(const tree& files = {});
  ~sandbox();
  sandbox(const sandbox&) = delete;
  sandbox& operator=(const sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// Writes (creates or replaces) files; directories are created as needed.
  void put(const tree& files);
  void put(const std::string& path, std::string_view bytes);
  void remove(const std::string& path);
  bool exists(const std::string& path) const;
  std::string read(const std::string& path) const;
  /// Every regular file now in the sandbox.
  tree snapshot() const;

  /// Runs the program with these arguments in the root.
  result run(std::vector<std::string> args = {}) const;
  result run(const invocation& how) const;

 private:
  std::filesystem::path root_;
  int failures_at_start_ = 0;
};

/// Runs a program through run_child (argv[0] is looked up in PATH when it
/// has no '/'), with `env` set, prefixed by the words of TARNWICK_WRAPPER
/// when that is set and `wrapped`.
result run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env, int timeout_seconds,
                   bool wrapped = true);

/// Bytes shown with CR, LF, TAB and other non-printing bytes escaped, one
/// line of output per input line.
std::string escape(std::string_view bytes);

/// Lines joined, each followed by "\n" (how the program prints) ...
std::string lines(const std::vector<std::string>& ls);
/// ... or each followed by CR LF (index files, the report).
std::string crlf(const std::vector<std::string>& ls);

/// `base` with `more` laid over it (later values win).
tree merged(tree base, const tree& more);
/// `base` without these paths.
tree without(tree base, const std::vector<std::string>& paths);

/// The whole tree equals `expected` (every file, nothing more).
::testing::AssertionResult same_tree(const tree& expected, const tree& actual);
/// Every file of `expected` is in `actual` with these bytes, and none of
/// `absent` exists.
::testing::AssertionResult has_files(const tree& expected, const tree& actual,
                                     const std::vector<std::string>& absent = {});
/// Two byte strings are equal; on mismatch, where they first differ.
::testing::AssertionResult same_bytes(std::string_view expected, std::string_view actual);

/// A result that exited with status 0 and printed nothing to stdout beyond
/// `out`; a readable message otherwise.
::testing::AssertionResult exited_with(const result& r, std::string_view out);

}  // namespace e2e
