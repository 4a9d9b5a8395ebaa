/*
 * Checks the shared per-type summary against totals the index works out itself, and checks how
 * waiters end after a cancel. The starter from threads puts each task on a new thread kept in a
 * Pool. The Pool is declared before the summary in each test, so it is destroyed later and joins
 * what still runs. The tests after the first call whole or reachable without begin.
 */
#include "desktop/type_summary.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "index/analysis/summary.h"
#include "snapshots.h"

namespace ostrel::desktop {
namespace {

using index::ID;

// The summary starts its tasks from its own tasks too, so the list is shared
// between threads; the last task is joined before the list goes.
struct Pool {
  std::mutex mu;
  std::vector<std::jthread> threads;
  ~Pool() {
    for (;;) {
      std::vector<std::jthread> batch;
      {
        std::lock_guard lock(mu);
        // Taken under the lock but joined without it: a running task may need mu to start another,
        // and joining while holding it would deadlock.
        batch.swap(threads);
      }
      if (batch.empty()) return;
    }  // each batch joined here, before the next is taken
  }
};

rootTypeSummary::starter threads(Pool& pool) {
  return [&pool](std::function<void(std::stop_token)> fn) {
    std::lock_guard lock(pool.mu);
    // jthread hands its own stop token to fn, and its destructor requests a stop before it joins.
    pool.threads.emplace_back(std::move(fn));
  };
}

std::shared_ptr<const index::Snapshot> randomScan(unsigned seed, size_t n) {
  // A fixed seed gives the same tree on each run.
  std::mt19937 rng(seed);
  const std::vector<std::string> names{"a.txt", "b.TXT", "c.log", "d", "e.tar.gz", "f.mkv", ".rc"};
  return std::make_shared<const index::Snapshot>(testsupport::randomTree(rng, "/r", n, names));
}

// The summaries equal the index's own per-type totals.
TEST(RootTypeSummary, WholeAndReachableEqualTheIndexTotals) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    auto s = randomScan(seed, 20000);
    Pool pool;
    auto sum = std::make_shared<rootTypeSummary>(s, threads(pool));
    sum->begin();
    auto whole = sum->whole({});
    ASSERT_TRUE(whole);
    EXPECT_EQ(**whole, *index::Summarize(*s, {}));
    for (bool allocated : {false, true}) {
      auto reach = sum->reachable({}, allocated);
      ASSERT_TRUE(reach);
      EXPECT_EQ(**reach, *index::SummarizeScope(*s, {}, 0, allocated)) << allocated;
    }
  }
}

TEST(RootTypeSummary, RemovedFilesLeaveOnlyTheReachableTotals) {
  auto built = std::make_shared<index::Snapshot>(index::New("/r"));
  const ID d = *built->Add(0, "d", 0, 0, 0, index::FlagDir);
  const ID gone = *built->Add(d, "gone.log", 500, 512, 0, 0);
  (void)built->Add(0, "kept.log", 100, 128, 0, 0);
  built->Finalize();
  built->Remove(std::vector<ID>{gone});
  std::shared_ptr<const index::Snapshot> s = built;
  Pool pool;
  auto sum = std::make_shared<rootTypeSummary>(s, threads(pool));
  auto whole = sum->whole({});
  ASSERT_TRUE(whole);
  ASSERT_EQ((*whole)->size(), 1u);
  // Whole still counts the removed file, 500 + 100 = 600; reachable below counts only the 100 of
  // kept.log.
  EXPECT_EQ((**whole)[0].Bytes, 600u);
  auto reach = sum->reachable({}, false);
  ASSERT_TRUE(reach);
  ASSERT_EQ((*reach)->size(), 1u);
  EXPECT_EQ((**reach)[0].Bytes, 100u);
}

TEST(RootTypeSummary, AllocatedOrderIsACopyAndBytesOrderStays) {
  auto built = std::make_shared<index::Snapshot>(index::New("/r"));
  (void)built->Add(0, "a.big", 1000, 1024, 0, 0);
  (void)built->Add(0, "b.sparse", 5000, 0, 0, 0);
  built->Finalize();
  Pool pool;
  auto sum = std::make_shared<rootTypeSummary>(built, threads(pool));
  // By allocated size .big leads with 1024 against 0; by bytes .sparse leads with 5000 against
  // 1000. Asking for the allocated order first would show a sort done in place.
  auto byAlloc = sum->reachable({}, true);
  auto byBytes = sum->reachable({}, false);
  ASSERT_TRUE(byAlloc && byBytes);
  EXPECT_EQ((**byAlloc)[0].Extension, ".big");
  EXPECT_EQ((**byBytes)[0].Extension, ".sparse");
}

TEST(RootTypeSummary, AWaiterWhoseHandleFiresReturnsItsError) {
  auto s = randomScan(4, 100);
  Pool pool;
  // Never started: only the caller's handle can end the wait.
  auto sum = std::make_shared<rootTypeSummary>(s, [](std::function<void(std::stop_token)>) {});
  // Declared before the thread that cancels it, so it outlives that thread.
  base::CancelSource src;
  std::jthread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    src.cancel();
  });
  EXPECT_FALSE(sum->whole(src.handle()));
  // The handle has fired by now, so this covers a wait that begins after the cancel.
  EXPECT_FALSE(sum->reachable(src.handle(), false));
}

TEST(RootTypeSummary, CancelledSummaryGivesItsWaitersTheError) {
  auto s = randomScan(5, 100);
  Pool pool;
  auto sum = std::make_shared<rootTypeSummary>(s, threads(pool));
  sum->cancel();
  EXPECT_FALSE(sum->whole({}));
  EXPECT_FALSE(sum->reachable({}, false));
}

}  // namespace
}  // namespace ostrel::desktop
