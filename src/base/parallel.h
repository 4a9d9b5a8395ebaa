#pragma once
// Fork-join and a bounded queue, the two shapes every parallel job here takes.
// Workers are threads of the job itself (no pool): a worker never waits on a
// subtask that needs another worker to run.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ostrel::base {

// Runs body(w) once for every w in [0, workers): worker 0 on the calling
// thread, the rest on threads of their own. Returns once every worker has
// returned. When the system refuses a thread, the calling thread runs that
// worker's body itself afterwards, so no share of the work is lost; bodies must
// therefore never wait for one another (a pipeline's stages are not a fork-join).
template <typename F>
void forkJoin(size_t workers, F&& body) {
  if (workers <= 1) {
    body(size_t(0));
    return;
  }
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  size_t started = 1;
  try {
    for (; started < workers; ++started) pool.emplace_back([&body, w = started] { body(w); });
  } catch (const std::system_error&) {
  }
  body(size_t(0));
  for (size_t w = started; w < workers; ++w) body(w);
}  // joined here

// Splits [0, n) into `parts` contiguous ranges of near-equal length and runs
// body(part, from, to) for each, one worker a range.
template <typename F>
void forkJoinRanges(size_t n, size_t parts, F&& body) {
  parts = std::max<size_t>(parts, 1);
  forkJoin(parts, [&](size_t p) { body(p, n * p / parts, n * (p + 1) / parts); });
}

// Runs body(worker, piece) once for every piece in [0, pieces), the pieces
// handed out in order from a shared counter so that uneven ones balance.
template <typename F>
void forEachPiece(size_t pieces, size_t workers, F&& body) {
  std::atomic<size_t> next{0};
  forkJoin(std::min(workers, pieces), [&](size_t w) {
    for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) body(w, p);
  });
}

// The first error that any worker reports; later ones are dropped.
class FirstError {
 public:
  void set(Error e) {
    std::lock_guard lock(mu_);
    if (!err_) {
      err_ = std::move(e);
      failed_.store(true, std::memory_order_release);
    }
  }
  // Cheap enough to poll between pieces.
  bool failed() const noexcept { return failed_.load(std::memory_order_acquire); }
  // After the join: ok, or the first error.
  Status status() {
    if (!err_) return {};
    return std::unexpected(std::move(*err_));
  }

 private:
  std::mutex mu_;
  std::optional<Error> err_;
  std::atomic<bool> failed_{false};
};

// A bounded first-in first-out queue between tasks. close() ends the input:
// waiting pushes fail, pops drain what is queued, then report the end. A fired
// stop token ends a wait at once and wins over an item that is ready. A
// capacity of 0 is a hand-over: push returns only once a pop has taken the item.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room; false when the queue is closed or the token fired.
  bool push(T v, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    const size_t room = std::max<size_t>(capacity_, 1);
    if (!cv_.wait(lock, stop, [&] { return closed_ || items_.size() < room; }) || closed_ ||
        stop.stop_requested())
      return false;
    items_.push_back(std::move(v));
    const uint64_t ticket = ++sent_;
    cv_.notify_all();
    if (capacity_ != 0) return true;
    return cv_.wait(lock, stop, [&] { return taken_ >= ticket; });
  }
  // Never waits; false when full or closed. Not a hand-over on a 0 capacity.
  bool tryPush(T v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= std::max<size_t>(capacity_, 1)) return false;
    items_.push_back(std::move(v));
    ++sent_;
    cv_.notify_all();
    return true;
  }
  // Waits for an item; nothing once the queue is closed and empty, or when the
  // token fired.
  std::optional<T> pop(std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    if (stop.stop_requested()) return std::nullopt;
    return take();
  }
  std::optional<T> tryPop() {
    std::lock_guard lock(mu_);
    return take();
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  const size_t capacity_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace ostrel::base
