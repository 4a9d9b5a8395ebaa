/*
 * Passes closures from background threads to the UI thread through one locked queue, and runs the
 * window's tasks as stoppable threads. A post wakes the UI thread at most once per drain, and
 * closing discards what still waits and releases blocked posters. The shared state lives as long
 * as any copy of the handle, while the task group joins its threads before it goes.
 */
#include "desktop/handoff.h"

#include <chrono>

namespace ostrel::desktop {

struct handoff::state {
  std::thread::id ui = std::this_thread::get_id();
  mutable std::mutex mu;
  std::condition_variable drained;
  std::deque<closure> queue;
  std::function<void()> wake;
  bool attached = false;
  // Set when wake is called and cleared by drain, so a burst of posts leads to one wake.
  bool woken = false;
  std::atomic<bool> closed{false};
};

handoff::handoff() : s_(std::make_shared<state>()) {}

void handoff::post(closure c) const {
  std::unique_lock lock(s_->mu);
  // The UI thread is the one that drains and attaches; if it waited here, nothing could release
  // it.
  if (std::this_thread::get_id() != s_->ui) {
    s_->drained.wait(lock, [&] {
      return s_->attached || s_->closed.load() || s_->queue.size() < kStartupCapacity;
    });
  }
  if (s_->closed.load()) {
    lock.unlock();
    return;  // c goes with this frame, on the poster's thread
  }
  s_->queue.push_back(std::move(c));
  if (s_->attached && !s_->woken && s_->wake) {
    s_->woken = true;
    s_->wake();
  }
}

bool handoff::drain() const {
  std::deque<closure> batch;
  {
    std::lock_guard lock(s_->mu);
    // Swapping the queue out lets closures run without the lock, so they may post. What they post
    // waits for the next drain, and clearing woken lets it call wake again.
    batch.swap(s_->queue);
    s_->woken = false;
  }
  s_->drained.notify_all();
  bool ran = false;
  for (closure& c : batch) {
    if (s_->closed.load()) break;  // a closure may close the window
    c();
    ran = true;
  }
  return ran;
}

void handoff::attach(std::function<void()> wake) const {
  std::lock_guard lock(s_->mu);
  s_->wake = std::move(wake);
  s_->attached = true;
  // Closures posted before attach had no wake to call, so they get one now; otherwise they would
  // sit until the next post.
  if (!s_->queue.empty() && s_->wake) {
    s_->woken = true;
    s_->wake();
  }
  s_->drained.notify_all();
}

void handoff::close() const {
  // Declared outside the locked block so that the closures, and whatever they captured, are
  // destroyed after the lock is released.
  std::deque<closure> dropped;
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    s_->wake = nullptr;
    dropped.swap(s_->queue);
  }
  s_->drained.notify_all();
}

bool handoff::closed() const { return s_->closed.load(); }

size_t handoff::waiting() const {
  std::lock_guard lock(s_->mu);
  return s_->queue.size();
}

taskGroup::~taskGroup() { stopAndJoin(); }

void taskGroup::start(std::function<void(std::stop_token)> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  // Finished threads are cleared on each start, so the list does not grow with every task ever
  // run.
  reap();
  tasks_.push_back({done, std::jthread([fn = std::move(fn), done](std::stop_token stop) {
                      fn(stop);
                      // Stored last, once fn has returned, so a task seen as done has only its
                      // thread exit left and joins without a real wait.
                      done->store(true);
                    })});
}

void taskGroup::reap() {
  std::erase_if(tasks_, [](task& t) { return t.done->load(); });  // a done thread joins at once
}

void taskGroup::stopAndJoin(const std::function<void()>& pump) {
  std::list<task> all;
  {
    std::lock_guard lock(mu_);
    // Emptying the list under the lock lets pump call start or running without a deadlock.
    all.swap(tasks_);
  }
  // All tasks are told to stop before the first join, so they wind down side by side.
  for (task& t : all) t.thread.request_stop();
  for (task& t : all) {
    while (!t.done->load()) {
      if (pump) {
        pump();
      } else {
        // Without a pump there is nothing to run meanwhile, so join does the waiting.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.thread.join();
  }
}

size_t taskGroup::running() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const task& t : tasks_) n += t.done->load() ? 0 : 1;
  return n;
}

}  // namespace ostrel::desktop
