// The page pass's meeting point: nobody leaves a meeting before every member
// has come, nobody runs a round ahead, and members who drop out are no
// longer waited for.
#include "rewriter/round_barrier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

struct meeting_case {
  const char* what;
  std::size_t threads;
  std::size_t rounds;
  std::size_t drop_after;  // rounds before the last thread drops out; 0: never
};

// Each thread records the round it has reached; after each meeting every
// member still in the group must have reached that round and none may be
// past the next one.
TEST(RoundBarrier, EveryMeetingWaitsForAllAndNoneRunsAhead) {
  const meeting_case cases[] = {
      // what                              threads  rounds  drop_after
      {"two threads, many rounds", 2, 2000, 0},
      {"three threads (lost a wake-up)", 3, 600, 0},
      {"eight threads", 8, 300, 0},
      {"one thread alone", 1, 50, 0},
      {"the last thread drops out", 4, 400, 150},
      {"a thread drops out at once", 3, 200, 1},
  };
  for (const meeting_case& c : cases) {
    SCOPED_TRACE(c.what);
    round_barrier b(c.threads);
    std::vector<std::atomic<std::size_t>> reached(c.threads);
    std::atomic<std::size_t> faults{0};
    auto member = [&](std::size_t me) {
      const bool drops = c.drop_after != 0 && me + 1 == c.threads;
      const std::size_t rounds = drops ? c.drop_after : c.rounds;
      for (std::size_t round = 1; round <= rounds; ++round) {
        reached[me] = round;
        arrive_and_wait(b);
        for (std::size_t k = 0; k < c.threads; ++k) {
          const bool still_in = !(c.drop_after != 0 && k + 1 == c.threads && round > c.drop_after);
          const std::size_t r = reached[k];
          if ((still_in && r < round) || r > round + 1) ++faults;
        }
      }
      if (drops) arrive_and_drop(b);
    };
    std::vector<std::thread> crew;
    for (std::size_t k = 0; k < c.threads; ++k) crew.emplace_back(member, k);
    for (std::thread& t : crew) t.join();  // a lost wake-up hangs here
    EXPECT_EQ(faults.load(), 0u);
    EXPECT_EQ(b.round, c.rounds);
  }
}

TEST(RoundBarrier, AWaiterStaysUntilTheLastMemberComes) {
  round_barrier b(2);
  std::atomic<bool> left{false};
  std::thread waiter([&] {
    arrive_and_wait(b);
    left = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(left.load()) << "left the meeting with a member missing";
  arrive_and_wait(b);
  waiter.join();
  EXPECT_TRUE(left.load());
}

TEST(RoundBarrier, DroppingOutCompletesAMeetingTheOthersWaitAt) {
  round_barrier b(3);
  std::thread first([&] { arrive_and_wait(b); });
  std::thread second([&] { arrive_and_wait(b); });
  while (true) {
    {
      std::lock_guard<std::mutex> held(b.lock);
      if (b.arrived == 2) break;
    }
    std::this_thread::yield();
  }
  arrive_and_drop(b);  // the two waiting are now all there are
  first.join();
  second.join();
  EXPECT_EQ(b.round, 1u);
  EXPECT_EQ(b.members, 2u);
}

}  // namespace
}  // namespace tarnwick
