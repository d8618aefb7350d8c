// One run's parts held together for tests, fuzzers and benchmarks: what
// run_sequence (driver/sequence.cc) holds as its locals, in one place, so a
// test can set up any step's inputs and call it directly. A test builds a
// fresh one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "intake/deferred_copies.h"
#include "intake/fat.h"
#include "intake/names.h"
#include "platform/stream.h"
#include "rewriter/pass_state.h"
#include "run/options.h"
#include "store/collection.h"
#include "store/messages.h"
#include "store/report.h"

namespace tarnwick {

struct run {
  explicit run(platform p) : host(p) {}
  run(const run&) = delete;
  run& operator=(const run&) = delete;

  platform host;
  options opt;
  collection coll;
  cache_table table;
  name_buffers names;  // for the name choice called on its own
  deferred_copies deferred;
  bool collected_any = false;  // what the intake said
  // Threads the page pass scans pages on; 0: the machine's choice.
  std::size_t page_threads = 0;
  out_file report;
  pass_state pass{host, opt, coll, deferred, report, {}, 0, {}};
};

/// Opens the report and runs the intake over r.table as run_sequence does,
/// keeping what it deferred and whether it collected anything in `r`.
inline void take_into(run& r) {
  r.report = open_out(r.host.fs, std::string(report_file_name));
  intake_result taken = run_intake(r.host, r.opt, r.coll, r.table);
  r.deferred = std::move(taken.deferred);
  r.collected_any = taken.collected_any;
}

}  // namespace tarnwick
