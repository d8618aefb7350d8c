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

bool copy_in_background(background_copies& b, std::unique_ptr<byte_source>& opened,
                        const std::string& source, const std::string& full_name) {
  if (!optimised().file_workers || !opened) return false;
  file_system& fs = b.host.fs;
  // A copy onto its own source keeps the file as it is: copy_file knows.
  if (fs.same_file(full_name, source)) return false;
  if (!b.workers.started()) {
    const std::size_t in_flight =
        std::min(most_copies_in_flight, fs.open_files_left() / open_files_share);
    if (in_flight == 0) return false;
    b.workers.start(fs, copy_threads, in_flight);
  }
  std::unique_ptr<reserved_file> to = fs.reserve_write(full_name);
  if (!to) return false;
  b.workers.submit(b.host, b.entries, b.entries.last_defined, full_name, std::move(opened),
                   std::move(to));
  return true;
}

void settle_copy_to(background_copies& b, const std::string& full_name) {
  if (b.workers.any_pending()) b.workers.settle_through(b.host, b.entries, full_name);
}

bool is_copying(const background_copies& b, const entry* e) {
  return b.workers.any_pending() && b.workers.is_pending(e);
}

void settle_copies(background_copies& b) {
  if (b.workers.any_pending()) b.workers.settle_all(b.host, b.entries);
}

}  // namespace tarnwick
