/*
 * Checks the helpers that spread work over threads. forkJoin runs one function per worker and
 * returns when all are done; forkJoinRanges and forEachPiece divide indices among workers, and the
 * tests count hits to show that each index is visited once. FirstError keeps the earliest failure,
 * and BoundedQueue passes items between threads until it is closed or a stop token fires. The
 * queue tests use forkJoin themselves, with worker 0 acting on the calling thread.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace ostrel::base;

namespace {

TEST(ParallelForkJoin, EveryWorkerOnceAndWorkerZeroOnTheCaller) {
  for (size_t workers : {0u, 1u, 2u, 7u}) {
    SCOPED_TRACE(workers);
    // Zero workers still means one run, on the caller, so at least one counter is needed.
    std::vector<std::atomic<int>> runs(std::max<size_t>(workers, 1));
    std::thread::id zero;
    forkJoin(workers, [&](size_t w) {
      runs[w].fetch_add(1);
      // A plain variable is enough: only worker 0 writes it, and it is read after forkJoin has
      // returned.
      if (w == 0) zero = std::this_thread::get_id();
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(zero, std::this_thread::get_id());
  }
}

TEST(ParallelForkJoin, RangesCoverEveryIndexOnceInOrder) {
  struct Case {
    size_t n, parts;
  };
  for (Case c : {Case{0, 4}, Case{3, 8}, Case{10, 1}, Case{1000, 7}, Case{5, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " in " << c.parts);
    std::vector<std::atomic<int>> hits(c.n);
    // Zero parts count as one, so {5, 0} must give the single range 0 to 5.
    std::vector<std::pair<size_t, size_t>> ranges(std::max<size_t>(c.parts, 1));
    forkJoinRanges(c.n, c.parts, [&](size_t p, size_t from, size_t to) {
      ranges[p] = {from, to};
      for (size_t i = from; i < to; ++i) hits[i].fetch_add(1);
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    // Empty parts must report their range too. With 3 indices in 8 parts, a slot left at {0, 0}
    // after a part that ended past 0 would break this chain.
    for (size_t p = 1; p < ranges.size(); ++p) EXPECT_EQ(ranges[p].first, ranges[p - 1].second);
    EXPECT_EQ(ranges.front().first, 0u);
    EXPECT_EQ(ranges.back().second, c.n);
  }
}

TEST(ParallelForkJoin, PiecesEachOnceWhateverTheirCost) {
  for (size_t workers : {1u, 3u, 16u}) {
    SCOPED_TRACE(workers);
    const size_t pieces = 200;
    std::vector<std::atomic<int>> hits(pieces);
    std::atomic<size_t> maxWorker{0};
    forEachPiece(pieces, workers, [&](size_t w, size_t p) {
      // Every 17th piece is slow, so the workers fall out of step while pieces are still being
      // handed out.
      if (p % 17 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      hits[p].fetch_add(1);
      size_t seen = maxWorker.load();
      // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
      // this worker has stored w or another has stored at least as much.
      while (w > seen && !maxWorker.compare_exchange_weak(seen, w)) {
      }
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_LT(maxWorker.load(), workers);
  }
  // More workers than pieces starts no idle threads beyond the pieces.
  std::atomic<size_t> maxWorker{0};
  forEachPiece(2, 64, [&](size_t w, size_t) {
    size_t seen = maxWorker.load();
    while (w > seen && !maxWorker.compare_exchange_weak(seen, w)) {
    }
  });
  EXPECT_LT(maxWorker.load(), 2u);
}

TEST(ParallelFirstError, TheFirstOfManyWins) {
  FirstError first;
  EXPECT_FALSE(first.failed());
  // Set before the fork so that the winner is known; the eight calls that follow race each other
  // and must all lose.
  first.set(Error("one"));
  forkJoin(8, [&](size_t w) { first.set(Error("later " + std::to_string(w))); });
  EXPECT_TRUE(first.failed());
  Status st = first.status();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "one");
  FirstError none;
  EXPECT_TRUE(none.status());
}

TEST(ParallelBoundedQueue, KeepsOrderAndItsBound) {
  BoundedQueue<int> q(3);
  std::atomic<int> maxQueued{0};
  std::atomic<int> pushed{0}, popped{0};
  std::vector<int> got;
  forkJoin(2, [&](size_t w) {
    if (w == 1) {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(q.push(i));
        // The consumer counts an item only after pop() returns. With 3 pushed, one of them taken
        // but not yet counted, and a fourth pushed, this gives 4.
        const int queued = pushed.fetch_add(1) + 1 - popped.load();
        int seen = maxQueued.load();
        while (queued > seen && !maxQueued.compare_exchange_weak(seen, queued)) {
        }
      }
      // Without the close, the consumer would wait forever on the drained queue; with it, pop()
      // returns nullopt once the last item is out.
      q.close();
      return;
    }
    while (auto v = q.pop()) {
      popped.fetch_add(1);
      got.push_back(*v);
    }
  });
  ASSERT_EQ(got.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[size_t(i)], i);
  // A push counted before the pop that made its room was counted can show one over.
  EXPECT_LE(maxQueued.load(), 4);

  BoundedQueue<int> full(2);
  EXPECT_TRUE(full.tryPush(1));
  EXPECT_TRUE(full.tryPush(2));
  EXPECT_FALSE(full.tryPush(3));
  EXPECT_EQ(full.tryPop(), 1);
}

TEST(ParallelBoundedQueue, CloseDrainsThenEndsAndRefusesMore) {
  BoundedQueue<int> q(4);
  ASSERT_TRUE(q.push(1));
  ASSERT_TRUE(q.push(2));
  q.close();
  EXPECT_FALSE(q.push(3));
  EXPECT_FALSE(q.tryPush(3));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(ParallelBoundedQueue, ConcurrentCloseWakesWaitersOnBothEnds) {
  BoundedQueue<int> empty(1);
  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.push(0));
  // Both start with values the test does not expect, so a call that never stored its result would
  // show.
  std::optional<int> popped = 42;
  bool pushed = true;
  forkJoin(3, [&](size_t w) {
    if (w == 1) popped = empty.pop();
    if (w == 2) pushed = full.push(1);
    if (w == 0) {
      // Gives the other two time to block. Should one come late, the result is the same, since a
      // closed queue also refuses at once.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      empty.close();
      full.close();
    }
  });
  EXPECT_EQ(popped, std::nullopt);
  EXPECT_FALSE(pushed);
}

TEST(ParallelBoundedQueue, ConcurrentStopEndsWaitsAndWinsOverReadyItems) {
  BoundedQueue<int> full(1);
  ASSERT_TRUE(full.push(0));
  std::stop_source stop;
  bool pushed = true;
  std::optional<int> popped = 42;
  BoundedQueue<int> empty(1);
  forkJoin(3, [&](size_t w) {
    if (w == 1) pushed = full.push(1, stop.get_token());
    if (w == 2) popped = empty.pop(stop.get_token());
    if (w == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      stop.request_stop();
    }
  });
  EXPECT_FALSE(pushed);
  EXPECT_EQ(popped, std::nullopt);
  EXPECT_EQ(full.pop(stop.get_token()), std::nullopt);  // item 0 is still there, but stop wins
  // tryPop() takes no token, so it can show that the stopped pop() left the item in place.
  EXPECT_EQ(full.tryPop(), 0);
}

TEST(ParallelBoundedQueue, ConcurrentHandOverReturnsOnlyOnceTaken) {
  BoundedQueue<int> q(0);
  std::atomic<bool> taken{false};
  std::atomic<bool> returnedEarly{false};
  forkJoin(2, [&](size_t w) {
    if (w == 1) {
      ASSERT_TRUE(q.push(7));
      if (!taken.load()) returnedEarly = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before pop(), not after: push() may return as soon as the item is taken, and would then
    // find the flag still false.
    taken = true;
    EXPECT_EQ(q.pop(), 7);
  });
  EXPECT_FALSE(returnedEarly.load());
}

}  // namespace
