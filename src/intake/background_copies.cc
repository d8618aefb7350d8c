// The intake's side of the copy workers.
#include "intake/background_copies.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "store/optimisations.h"

namespace tarnwick {

namespace {

// The workers: more gain little, since the copies share the disk and the
// run's own thread keeps them fed.
constexpr std::size_t copy_threads = 4;
// Copies handed on and not settled, at most: each holds its cached file open.
constexpr std::size_t most_copies_in_flight = 256;
// The share of the files this process may still open that the copies take.
constexpr std::size_t open_files_share = 4;

}  // namespace

bool copy_in_background(run& r, const std::string& nname) {
  if (!optimised().file_workers || !r.cur.opened) return false;
  file_system& fs = r.os.fs;
  // A copy onto its own source keeps the file as it is: copyfile knows.
  if (fs.same_file(nname, r.cur.cname)) return false;
  if (!r.copies.started()) {
    const std::size_t in_flight =
        std::min(most_copies_in_flight, fs.open_files_left() / open_files_share);
    if (in_flight == 0) return false;
    r.copies.start(fs, copy_threads, in_flight);
  }
  std::unique_ptr<reserved_file> to = fs.reserve_write(nname);
  if (!to) return false;
  r.collected_any = 1;  // the run changed, whatever becomes of the copy
  r.copies.submit(r.os, r.store, r.store.last_defined, nname, std::move(r.cur.opened),
                  std::move(to));
  return true;
}

void settle_copy_to(run& r, const std::string& nname) {
  if (r.copies.any_pending()) r.copies.settle_through(r.os, r.store, nname);
}

bool is_copying(const run& r, const entry* e) {
  return r.copies.any_pending() && r.copies.is_pending(e);
}

void settle_copies(run& r) {
  if (r.copies.any_pending()) r.copies.settle_all(r.os, r.store);
}

}  // namespace tarnwick
