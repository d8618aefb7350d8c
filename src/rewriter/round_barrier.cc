#include "rewriter/round_barrier.h"

namespace tarnwick {

namespace {

// With the lock held: the meeting is complete when all remaining members
// are there.
void complete_if_all_arrived(round_barrier& b) {
  if (b.arrived < b.members) return;
  b.arrived = 0;
  ++b.round;
  b.done.notify_all();
}

}  // namespace

void arrive_and_wait(round_barrier& b) {
  std::unique_lock<std::mutex> held(b.lock);
  const std::uint64_t mine = b.round;
  ++b.arrived;
  complete_if_all_arrived(b);
  // The round number, not a flag, tells a real wake-up: a thread that
  // wakes late still sees its meeting over, however many began since.
  b.done.wait(held, [&] { return b.round != mine; });
}

void arrive_and_drop(round_barrier& b) {
  std::lock_guard<std::mutex> held(b.lock);
  if (b.members > 0) --b.members;
  complete_if_all_arrived(b);
}

}  // namespace tarnwick
