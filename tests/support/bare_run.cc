#include "support/bare_run.h"

namespace tarnwick::testing {

bare_run::bare_run() : r(platform{fs, screen, out, err}) {
  r.report = out_file(string_sink(report_bytes));
}

bare_run::~bare_run() { (void)r.report.close(); }

const std::string& bare_run::report() {
  r.report.flush();
  return report_bytes;
}

void bare_run::set_options(const std::string& letters) {
  for (char c : letters) r.opt.flags[c - 'A'] = 1;
}

}  // namespace tarnwick::testing
