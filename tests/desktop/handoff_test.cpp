/*
 * Exercises the queue through which task threads hand closures to the UI thread, and the group
 * that stops and joins tasks. The test body plays the UI thread: drain runs what was posted,
 * attach installs the wake callback, and close ends delivery and drops what still waits. Before
 * attach the queue is limited, and a task that posts beyond the limit blocks until there is room
 * or the handoff closes.
 */
#include "desktop/handoff.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;

TEST(Handoff, StartupQueueRunsInOrderOnDrain) {
  handoff h;
  std::vector<int> ran;
  EXPECT_FALSE(h.drain());
  for (int i = 0; i < 3; ++i) h.post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty());
  // drain reports whether there was work: true for this batch, false on the empty queue before and
  // after it.
  EXPECT_TRUE(h.drain());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(h.drain());
}

TEST(Handoff, FullStartupQueueHoldsATaskButNeverTheUIThread) {
  handoff h;
  std::atomic<int> ran{0};
  std::promise<void> posted;
  std::jthread task([&] {
    // The <= posts one closure more than the queue holds, so the last post has to block, and
    // posted is set only once that post has returned.
    for (size_t i = 0; i <= handoff::kStartupCapacity; ++i) h.post([&ran] { ran++; });
    posted.set_value();
  });
  auto done = posted.get_future();
  // The 65th closure waits for the first frame.
  while (h.waiting() < handoff::kStartupCapacity) std::this_thread::sleep_for(1ms);
  // A timeout is the wanted outcome here: it shows the task is still held in its last post.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  // The UI thread itself goes past the limit instead of waiting on itself.
  h.post([&ran] { ran++; });
  EXPECT_EQ(h.waiting(), handoff::kStartupCapacity + 1);
  EXPECT_TRUE(h.drain());
  done.wait();
  // The closure that was blocked may enter the queue only after the first drain made room, so a
  // second drain picks it up. The total is the capacity plus one from the task, plus one from this
  // thread.
  h.drain();
  EXPECT_EQ(ran.load(), int(handoff::kStartupCapacity) + 2);
}

TEST(Handoff, AttachedWakesOncePerBatchAndKeepsOrder) {
  handoff h;
  std::vector<int> ran;
  h.post([&ran] { ran.push_back(0); });
  int wakes = 0;
  h.attach([&wakes] { wakes++; });
  EXPECT_EQ(wakes, 1);  // the closure waiting from before the window
  h.post([&ran] { ran.push_back(1); });
  h.post([&ran] { ran.push_back(2); });
  // A wake is already pending for the undrained batch, so further posts add none. The drain below
  // ends that batch, and the next post wakes again.
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(h.drain());
  h.post([&ran] { ran.push_back(3); });
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(h.drain());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Handoff, NothingRunsAfterClose) {
  handoff h;
  int wakes = 0;
  h.attach([&wakes] { wakes++; });
  bool ran = false;
  h.post([&ran] { ran = true; });
  h.close();
  h.post([&ran] { ran = true; });
  EXPECT_FALSE(h.drain());
  EXPECT_FALSE(ran);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(h.waiting(), 0u);
}

TEST(Handoff, ClosureThatClosesStopsTheBatch) {
  handoff h;
  std::vector<int> ran;
  // This closure closes the handoff while drain is running it, so drain has to notice the closing
  // between two closures of one batch.
  h.post([&] { ran.push_back(0), h.close(); });
  h.post([&] { ran.push_back(1); });
  h.drain();
  EXPECT_EQ(ran, (std::vector<int>{0}));
}

TEST(Handoff, CloseReleasesATaskWaitingOnAFullQueue) {
  handoff h;
  for (size_t i = 0; i < handoff::kStartupCapacity; ++i) h.post([] {});
  std::jthread task([&] { h.post([] {}); });
  // Gives the task time to block on the full queue. If close left it waiting, the join below would
  // never return.
  std::this_thread::sleep_for(10ms);
  h.close();
  task.join();
  EXPECT_EQ(h.waiting(), 0u);
}

// Eight tasks post while the UI thread drains and then closes the window; a
// handle copy may outlive the window's own. Run under ASan and TSan.
TEST(HandoffConcurrent, PostsFromEightThreadsRacingShutdown) {
  for (int round = 0; round < 20; ++round) {
    auto h = std::make_unique<handoff>();
    std::atomic<int> wakes{0};
    std::atomic<bool> closedSeen{false};
    std::atomic<int> afterClose{0};
    // last[t] is the newest index run for task t, so order is checked within a task and not
    // between tasks. Plain types suffice because closures run only on the thread that drains.
    std::vector<int> last(8, -1);
    bool ordered = true;
    h->attach([&wakes] { wakes++; });
    std::atomic<int> started{0};
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 8; ++t) {
      // Each task owns a copy of the handle, and the copies share one queue: what is posted
      // through copy is run by draining h.
      tasks.emplace_back([&, t, copy = *h](std::stop_token stop) {
        started++;
        for (int i = 0; !stop.stop_requested() && i < 5000; ++i) {
          copy.post([&, t, i] {
            if (closedSeen.load()) afterClose++;
            if (i <= last[t]) ordered = false;
            last[t] = i;
          });
        }
      });
    }
    while (started.load() < 8) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) h->drain();
    h->close();
    // Set only after close has returned, so any closure that ran later would be counted in
    // afterClose.
    closedSeen = true;
    h->drain();
    h.reset();  // the tasks still hold copies and keep posting
    // Destroying each jthread requests its stop and joins it, so no task is running when the
    // results are read or the locals go out of scope.
    tasks.clear();
    EXPECT_EQ(afterClose.load(), 0);
    EXPECT_TRUE(ordered);
  }
}

TEST(TaskGroupConcurrent, StopAndJoinPumpsUntilEveryTaskEnds) {
  taskGroup g;
  std::atomic<bool> answered{false};
  std::atomic<int> pumps{0};
  // A task that waits for the UI thread, as the icon rendering does.
  g.start([&](std::stop_token) {
    while (!answered.load()) std::this_thread::sleep_for(1ms);
  });
  std::atomic<int> stopped{0};
  for (int i = 0; i < 4; ++i) {
    g.start([&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      stopped++;
    });
  }
  // The first task ignores its stop token and ends only after the fifth pump sets answered. A
  // stopAndJoin that joined without pumping would hang here.
  g.stopAndJoin([&] {
    if (++pumps == 5) answered = true;
  });
  EXPECT_GE(pumps.load(), 5);
  EXPECT_EQ(stopped.load(), 4);
  EXPECT_EQ(g.running(), 0u);
}

}  // namespace
}  // namespace ostrel::desktop
