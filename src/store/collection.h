// The collection: where it lies, its entries, and what of it was lost or
// read only in part. tarnwick and tarnwick-view open it the same way, from
// the paths of the configuration; tarnwick saves it at the end of a run.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/status.h"
#include "platform/stream.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

/// The collection of one run or one view of it.
struct collection {
  paths where;
  entry_store entries;
  // An index whose reading broke off (a read error, not its end): the lists
  // hold only part of it, and writing them back would lose the rest, so that
  // index is left as it is at the end of the run.
  bool pages_partial = false;
  bool images_partial = false;
  // Local names (folded to upper case) of pages whose copy the page pass
  // could not make: no file is behind them, so neither the index nor the
  // history lists them, and a later run collects them again.
  std::unordered_set<std::string> lost_files;
};

/// True when the page pass could not make the copy of this local name.
bool is_lost(const collection& c, std::string_view filename);

/// Marks the local name `filename` as lost (see collection::lost_files).
void mark_lost(collection& c, std::string_view filename);

/// Reads the page index, then the image index, of the collection at
/// `where` ("reading page index", "reading image index" on standard
/// output; an index read in part is warned of on standard error). The
/// failure, unsaid, when an index exists but cannot be opened.
outcome<collection> open_collection(const platform& host, paths where);

/// Ends the report with the orphan sections and writes both indexes.
void save_collection(const platform& host, out_file& report, const collection& c);

}  // namespace tarnwick
