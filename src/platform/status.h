// The one way the three programs say that something failed. A function
// that can fail returns a `status` (or an `outcome<T>`, a value or the
// status saying why there is none); the caller decides where it is
// printed (standard error, a page, a progress line) and whether the run
// goes on. The message is the program's own words, exactly as they are
// printed; the host's reason (its error text) is kept beside it when the
// host gave one, whether or not the message quotes it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick {

/// Success, or what failed and why in the program's words, with the
/// host's reason where it gave one.
class [[nodiscard]] status {
 public:
  /// Success.
  status() = default;

  /// A failure. `message` must not be empty.
  static status failure(std::string message, std::string host_reason = {}) {
    assert(!message.empty());
    status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    s.host_reason_ = std::move(host_reason);
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  /// What failed and why, as the program prints it; "" on success.
  const std::string& message() const { return message_; }
  /// The host's own words for the failure, or "".
  const std::string& host_reason() const { return host_reason_; }

 private:
  bool failed_ = false;
  std::string message_;
  std::string host_reason_;
};

/// A value, or the failure that left none.
template <class T>
class [[nodiscard]] outcome {
 public:
  outcome(T value) : value_(std::move(value)) {}  // NOLINT: a value converts
  outcome(status failed) : failure_(std::move(failed)) { assert(!failure_.ok()); }  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  /// The value; only when ok().
  T& value() {
    assert(ok());
    return *value_;
  }
  const T& value() const {
    assert(ok());
    return *value_;
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// Success when ok(), else the failure.
  const status& error() const { return failure_; }

 private:
  std::optional<T> value_;
  status failure_;
};

}  // namespace tarnwick
