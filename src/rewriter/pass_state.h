// What the page pass reads and changes: the host, the options, the
// collection, the deferred page copies and the report, with the working
// buffers of the tag scanner and the link handlers and its place on the
// page list.
#pragma once

#include <cstdint>
#include <string>

#include "intake/deferred_copies.h"
#include "platform/stream.h"
#include "rewriter/page_walk.h"
#include "run/options.h"
#include "store/collection.h"
#include "store/messages.h"

namespace tarnwick {

struct link_memo;

/// The page pass's view of one run: what it was given, and its own buffers.
struct pass_state {
  const platform& host;
  const options& opt;
  collection& coll;
  deferred_copies& deferred;  // drained: every copy is made or taken by the end
  out_file& report;
  std::string tag_text;       // the text of the current tag, as the scanner collects it
  std::int8_t missing = 0;    // the current tag's image has no local copy
  page_walk walk;             // where the pass stands on the page list
  link_memo* memo = nullptr;  // the links the run's thread resolved, while a pass lasts
};

}  // namespace tarnwick
