// tarnwick-import: wires standard output and standard error to one import,
// and says what DEST holds when a signal stops it.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "import/run_import.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "platform/host_files.h"
#include "store/optimisations.h"

namespace {

// The line the handler writes: set before the handler is, and only read
// by it.
char note[1024];
std::size_t note_size = 0;

extern "C" void on_stop(int sig) {
  if (note_size > 0) tarnwick::write_to_fd(2, note, note_size);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
  out_file out{standard_output()};
  out_file err{standard_error()};
  // The differential tests turn optimisations off one at a time; none of
  // them changes what an import leaves.
  if (std::optional<std::string> off = process_env("TARNWICK_WITHOUT")) {
    const std::string unknown = turn_off_optimisations(*off);
    if (!unknown.empty())
      err.write("tarnwick-import: TARNWICK_WITHOUT names no optimisation " + unknown + "\n");
  }
  import_console con{out, err, is_terminal(2), {}};
  con.interrupted_note = [](const std::string& line) {
    note_size = std::min(line.size(), sizeof note);
    std::memcpy(note, line.data(), note_size);
    std::signal(SIGINT, on_stop);
    std::signal(SIGTERM, on_stop);
#ifdef SIGHUP
    std::signal(SIGHUP, on_stop);
#endif
  };
  int status = run_import(host_path_arguments(argc, argv), con);
  if (!out.close()) {
    err.write("tarnwick-import: standard output could not be written\n");
    if (status == import_done) status = import_failed;
  }
  (void)err.close();
  return status;
}
