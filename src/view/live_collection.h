// The collection as it is now: the loaded state is read again when tarnwick
// changes the indexes or the report, and each request works on one state
// from its start to its end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "view/collection.h"
#include "view/page_facts.h"

namespace tarnwick::view {

/// One loaded state and the page facts found for it. Never changed once
/// made but for the facts cache, which is safe to share.
struct snapshot {
  std::unique_ptr<collection> c;
  facts_cache facts;
};

/// How often, at most, the watched files are looked at.
constexpr std::chrono::milliseconds reload_interval{1000};

class live_collection {
 public:
  using clock_fn = std::function<std::chrono::steady_clock::time_point()>;
  /// Loads a new state (load_collection's contract); the default loads the
  /// collection in `dir` the same way as the first.
  using loader_fn = std::function<outcome<std::unique_ptr<collection>>()>;
  /// Reports a line about a reload (a failure, or a warning of the new
  /// state); may be empty.
  using note_fn = std::function<void(const std::string&)>;

  live_collection(std::unique_ptr<collection> first, loader_fn load, note_fn note = {},
                  clock_fn clock = std::chrono::steady_clock::now);

  /// The state to answer a request from. When reload_interval has passed
  /// since the last look and a watched file's size or modification time
  /// changed, the collection is read again first; a state that cannot be
  /// read leaves the last one in use. Readers are never held up by a
  /// reload another thread runs: they get the last state meanwhile.
  std::shared_ptr<snapshot> current();

  /// The state last read, without looking at the watched files: for a
  /// caller that must not wait for a read, while another calls current().
  std::shared_ptr<snapshot> latest();

 private:
  std::mutex lock_;
  std::shared_ptr<snapshot> now_;
  std::chrono::steady_clock::time_point looked_;
  bool reloading_ = false;
  std::vector<file_stamp> failed_;  // the stamps of a state that could not be read
  loader_fn load_;
  note_fn note_;
  clock_fn clock_;
};

}  // namespace tarnwick::view
