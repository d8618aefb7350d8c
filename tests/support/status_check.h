// A status or an outcome as a test sees it: success, or a gtest failure
// that quotes the program's message and the host's reason.
#pragma once

#include <gtest/gtest.h>

#include "platform/status.h"

namespace tarnwick {

/// Success, or a failure whose text is the message (and the host's reason).
inline ::testing::AssertionResult succeeded(const status& s) {
  if (s) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure() << s.message();
  if (!s.host_reason().empty()) r << " (host: " << s.host_reason() << ")";
  return r;
}

/// succeeded for the status of an outcome.
template <class T>
::testing::AssertionResult succeeded(const outcome<T>& o) {
  return succeeded(o.error());
}

}  // namespace tarnwick
