// tarnwick: wires the host platform to one run.
#include <memory>
#include <optional>
#include <string>

#include "driver/sequence.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/process.h"
#include "rewriter/page_workers.h"
#include "run/run.h"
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

  run r{platform{*fs, screen, out, err}};
  r.opt.args = host_arguments(argc, argv);
  r.opt.dash_options = host_takes_dash_options();
  if (!unknown_optimisations.empty())
    warn(r.os, "TARNWICK_WITHOUT names no optimisation " + unknown_optimisations);
  // Tests pin the page pass's thread count; the output is the same for any.
  if (std::optional<std::string> threads = process_env("TARNWICK_PAGE_THREADS"))
    r.page_threads = page_threads_setting(*threads);
  run_sequence(r);

  // A stream still open here (the report, when the orphan sections did not
  // run) is finished now. The exit status stays 0 whatever happened; a
  // listing or progress that never reached standard output is at least
  // said on standard error.
  (void)r.report.close();
  if (!out.close()) {
    err.write("tarnwick: standard output could not be written\n");
  }
  (void)err.close();
  return 0;
}
