// The one way the end-to-end tests run a program: a child process with its
// own session (no controlling terminal), standard input from /dev/null, its
// standard output and error read from pipes until every writer closed them,
// and options for what the tests need of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

/// How to run the child.
struct child_options {
  /// Variables set in the child, each replacing one of that name.
  std::vector<std::pair<std::string, std::string>> env;
  /// Variables whose name starts with one of these are not passed on.
  std::vector<std::string> drop_env_prefixes;
  /// Killed (SIGKILL, with its process group) past this, as timed out.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  /// Killed on purpose after this long; none when zero.
  std::chrono::microseconds kill_after{0};
  /// The user the child runs as (the tests run as root); 0: as we are.
  uid_t run_as = 0;
  /// The child's limit of open files (RLIMIT_NOFILE); 0: as inherited.
  rlim_t max_open_files = 0;
  /// Measure the program's peak resident set exactly: the child is traced,
  /// and stops once more just before it exits, while its memory is still
  /// there to be read.
  bool measure_memory = false;
};

/// What the child did.
struct child_result {
  bool exited = false;     // ended by returning from main / exit
  int status = -1;         // its exit status when it did
  int signal = 0;          // the signal that ended it otherwise
  bool killed = false;     // we killed it (kill_after or the timeout)
  bool timed_out = false;  // it ran past the timeout
  std::string out, err;    // standard output and standard error
  long max_rss_kib = 0;    // the program's own peak resident set (measure_memory)
  bool rss_exact = false;  // read at the exit (else polled: short runs show less)
  double seconds = 0;
};

/// Success when the child exited with status 0; otherwise how it ended,
/// with its standard output and standard error.
::testing::AssertionResult ended_normally(const child_result& r);

/// Runs `argv` (argv[0] looked up in PATH when it has no '/') in `cwd`.
child_result run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                       const child_options& opt = {});

/// The words of TARNWICK_WRAPPER (none when it is not set), split at blanks.
std::vector<std::string> wrapper_words();

}  // namespace e2e
