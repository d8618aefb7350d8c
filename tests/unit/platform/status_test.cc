#include "platform/status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarnwick {
namespace {

outcome<std::unique_ptr<int>> make(bool fail) {
  if (fail) return status::failure("cannot read FILE", "No such file or directory");
  return std::make_unique<int>(7);
}

// A value that can only move still comes out whole; a failure carries the
// program's message and the host's reason apart, and no value.
TEST(Outcome, carries_a_value_or_the_failure) {
  auto good = make(false);
  ASSERT_TRUE(good);
  EXPECT_TRUE(good.error().ok());
  EXPECT_EQ(**good, 7);

  auto bad = make(true);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "cannot read FILE");
  EXPECT_EQ(bad.error().host_reason(), "No such file or directory");
}

TEST(Status, success_says_nothing) {
  status s;
  EXPECT_TRUE(s);
  EXPECT_EQ(s.message(), "");
  EXPECT_EQ(s.host_reason(), "");
}

}  // namespace
}  // namespace tarnwick
