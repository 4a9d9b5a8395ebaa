#pragma once
// How background tasks hand work to the UI thread, and how the UI thread
// waits for its tasks when the window closes. No Qt here, so that the races
// can be checked under ThreadSanitizer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ostrel::desktop {

// A cheap, copyable handle; tasks keep their copy, so posting never reaches a
// destroyed object even when it races with shutdown.
class handoff {
 public:
  using closure = std::function<void()>;
  static constexpr size_t kStartupCapacity = 64;

  // The calling thread is the UI thread.
  handoff();

  // Any thread. Before attach a task waits while kStartupCapacity closures are
  // waiting; the UI thread itself never waits. After close it drops the closure.
  void post(closure c) const;
  // UI thread: runs the waiting closures in the order posted; true when one ran.
  bool drain() const;
  // UI thread: from now on each first closure after a drain calls wake, under
  // the handoff's lock (so wake must only queue an event).
  void attach(std::function<void()> wake) const;
  // UI thread: nothing posted runs any more, and wake is never called again.
  void close() const;
  bool closed() const;
  // For tests: closures waiting now.
  size_t waiting() const;

 private:
  struct state;
  std::shared_ptr<state> s_;
};

// Background tasks of the window. Each gets a stop token; the group outlives
// nothing a task uses, since stopAndJoin runs before those objects go.
class taskGroup {
 public:
  taskGroup() = default;
  taskGroup(const taskGroup&) = delete;
  taskGroup& operator=(const taskGroup&) = delete;
  ~taskGroup();

  void start(std::function<void(std::stop_token)> fn);
  // Asks every task to stop and joins it. pump runs while a task is still busy,
  // so that a task waiting on the calling thread can finish.
  void stopAndJoin(const std::function<void()>& pump = {});
  size_t running() const;

 private:
  struct task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  void reap();
  mutable std::mutex mu_;
  std::list<task> tasks_;
};

}  // namespace ostrel::desktop
