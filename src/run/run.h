// The state of one run: what the program's steps share, in plain structs
// owned by the run and passed by reference. A test builds a fresh one.
//
// Each subsystem defines its own state in its own header; the run only
// holds it. doc/design.md maps the names here and in the entry store to
// the program's older ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/stream.h"
#include "run/intake_state.h"
#include "run/options.h"
#include "store/copy_workers.h"
#include "store/deferred_copies.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/paths.h"
#include "text/lines.h"

namespace tarnwick {

struct run {
  explicit run(platform p) : os(p) {}

  platform os;
  options opt;
  paths path;
  table_entry cur;
  line_state lines;
  name_buffers names;
  deferred_copies deferred;
  copy_workers copies;  // the intake's copies not settled yet
  entry_store store;
  std::string tag_text;           // the text of the current tag
  std::int8_t collected_any = 0;  // something was copied in this run
  std::int8_t missing = 0;        // the current tag's image has no local copy
  // Threads the page pass scans pages on, new and older ones alike (the
  // run's own thread among them); 0: the machine's choice. The reference
  // build always takes one.
  std::size_t page_threads = 0;
  in_file fat;
  out_file report;
};

}  // namespace tarnwick
