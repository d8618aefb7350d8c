// tarnwick: wires the host platform to one run.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "driver/sequence.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "platform/process.h"
#include "rewriter/page_workers.h"
#include "run/options.h"
#include "store/messages.h"
#include "store/optimisations.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  prepare_process();
  // The differential test turns optimisations off one at a time; none of
  // them changes what a run leaves.
  std::string unknown_optimisations;
  if (std::optional<std::string> off = process_env("TARNWICK_WITHOUT"))
    unknown_optimisations = turn_off_optimisations(*off);
  std::unique_ptr<file_system> fs = make_host_fs(fs_switches_in_use());
  std::unique_ptr<console_sink> terminal = make_terminal_console();
  text_screen screen;
  screen.sink = terminal.get();
  out_file out{standard_output()};
  out_file err{standard_error()};

  const platform host{*fs, screen, out, err, !optimised().held_lines || is_terminal(1)};
  options opt;
  opt.args = host_arguments(argc, argv);
  opt.dash_options = host_takes_dash_options();
  if (!unknown_optimisations.empty())
    warn(host, "TARNWICK_WITHOUT names no optimisation " + unknown_optimisations);
  // Tests pin the page pass's thread count; the output is the same for any.
  std::size_t page_threads = 0;
  if (std::optional<std::string> threads = process_env("TARNWICK_PAGE_THREADS"))
    page_threads = page_threads_setting(*threads);
  run_sequence(host, std::move(opt), page_threads);

  // The exit status stays 0 whatever happened; a listing or progress that
  // never reached standard output is at least said on standard error.
  if (!out.close()) {
    err.write("tarnwick: standard output could not be written\n");
  }
  (void)err.close();
  return 0;
}
