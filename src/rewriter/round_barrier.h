// A meeting point for a fixed group of threads, round after round.
//
// std::barrier would do, but under mingw-w64's winpthreads (as run by
// wine) it loses wake-ups: a thread sleeps on through a round that has
// already completed, and the page pass hangs. A mutex and a condition
// variable, with a round counter so no wake-up can be missed or taken for
// another round's, behave the same on every host.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tarnwick {

struct round_barrier {
  std::mutex lock;
  std::condition_variable done;
  std::size_t members = 0;  // threads expected at each meeting
  std::size_t arrived = 0;  // of them, at the current meeting
  std::uint64_t round = 0;  // meetings completed

  explicit round_barrier(std::size_t threads) : members(threads) {}
};

/// Waits until every member has arrived at this meeting; the last to arrive
/// starts the next round and wakes the others.
void arrive_and_wait(round_barrier& b);

/// Leaves the group for good: this meeting and every later one wait for
/// one thread fewer. Does not wait.
void arrive_and_drop(round_barrier& b);

}  // namespace tarnwick
