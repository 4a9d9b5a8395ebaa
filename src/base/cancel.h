#pragma once
// Cancellation handles. A `Cancel` is the cheap, copyable view that long
// operations poll; a `CancelSource` fires it. A source may be derived from a
// parent handle and then fires when the parent does, with the parent's error.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.h"

namespace ostrel::base {

// The error a handle reports when it was cancelled without a reason of its own.
const Error& Cancelled();

class Cancel {
 public:
  Cancel() = default;  // never fires

  bool cancelled() const noexcept { return state_ && state_->stop.stop_requested(); }
  // The error to report; only meaningful once cancelled().
  Error err() const;
  // Ok while not cancelled, else the handle's error.
  Status check() const;
  std::stop_token token() const { return state_ ? state_->stop.get_token() : std::stop_token{}; }

 private:
  friend class CancelSource;
  struct State {
    std::stop_source stop;
    std::mutex mu;
    std::optional<Error> why;
    std::optional<std::stop_callback<std::function<void()>>> link;
  };
  std::shared_ptr<State> state_;
};

class CancelSource {
 public:
  CancelSource();
  explicit CancelSource(const Cancel& parent);
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;
  CancelSource(CancelSource&&) = default;
  CancelSource& operator=(CancelSource&&) = default;

  Cancel handle() const { return handle_; }
  // The first reason given wins.
  void cancel(Error why = Cancelled()) const;

 private:
  Cancel handle_;
};

}  // namespace ostrel::base
