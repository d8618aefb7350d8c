// tarnwick-import: wires standard output and standard error to one import.
#include <string>
#include <vector>

#include "import/run_import.h"
#include "platform/host_files.h"
#include "platform/posix_fs.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  out_file out{fd_sink(1)};
  out_file err{fd_sink(2)};
  import_console con{out, err, is_terminal(2)};
  int status = run_import(std::vector<std::string>(argv + 1, argv + argc), con);
  if (!out.close()) {
    err.write("tarnwick-import: standard output could not be written\n");
    if (status == import_done) status = import_failed;
  }
  (void)err.close();
  return status;
}
