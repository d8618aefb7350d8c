#include "view/live_collection.h"

#include <utility>

namespace tarnwick::view {

namespace {

std::shared_ptr<snapshot> make_snapshot(std::unique_ptr<collection> c) {
  auto s = std::make_shared<snapshot>();
  s->c = std::move(c);
  return s;
}

}  // namespace

live_collection::live_collection(std::unique_ptr<collection> first, loader_fn load, note_fn note,
                                 clock_fn clock)
    : now_(make_snapshot(std::move(first))),
      load_(std::move(load)),
      note_(std::move(note)),
      clock_(std::move(clock)) {
  looked_ = clock_();
}

std::shared_ptr<snapshot> live_collection::current() {
  std::shared_ptr<snapshot> last;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const auto now = clock_();
    if (reloading_ || now - looked_ < reload_interval) return now_;
    looked_ = now;
    reloading_ = true;
    last = now_;
  }
  std::shared_ptr<snapshot> fresh;
  const std::vector<file_stamp> stamps = current_stamps(last->c->watched);
  // A state that could not be read is tried again only once it changes.
  if (stamps != last->c->watched.stamps && stamps != failed_) {
    outcome<std::unique_ptr<collection>> c = load_();
    if (!c) {
      failed_ = stamps;
      if (note_) note_(c.error().message() + " (still showing the collection as it was)");
    } else {
      if (!(*c)->load_warning.empty() && note_) note_((*c)->load_warning);
      fresh = make_snapshot(std::move(*c));
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  reloading_ = false;
  if (fresh) now_ = std::move(fresh);
  return now_;
}

std::shared_ptr<snapshot> live_collection::latest() {
  std::lock_guard<std::mutex> hold(lock_);
  return now_;
}

}  // namespace tarnwick::view
