// The worker pool: every task runs once for every count of threads, the
// failure of the lowest failing index comes back, a job started from a
// task or from a second thread runs on that thread alone, and tasks that
// take turns hand over their results in index order, none after a failure.
#include "machine/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "format/errors.hpp"

namespace telvane {
namespace {

TEST(MachinePool, EveryTaskOnceAndTheLowestFailureForEveryThreadCount) {
  for (std::size_t threads = 1; threads <= kMaxPoolThreads + 1; ++threads) {
    std::vector<std::atomic<int>> runs(1000);
    auto count = [&](std::size_t i) -> int {
      runs[i].fetch_add(1);
      return kOk;
    };
    EXPECT_EQ(forEachTask(runs.size(), count, threads), kOk);
    for (const auto& r : runs) ASSERT_EQ(r.load(), 1) << threads << " threads";

    auto fail = [](std::size_t i) -> int {
      return i == 977 ? kErrNoPixels : i == 333 || i == 334 ? kErrBadMap : kOk;
    };
    EXPECT_EQ(forEachTask(1000, fail, threads), kErrBadMap) << threads << " threads";
  }
  stopPool();
  auto none = [](std::size_t) -> int { return kOk; };
  EXPECT_EQ(forEachTask(0, none), kOk);
}

// Jobs back to back on counts that go down and up again: workers left out
// of a job (asleep or still spinning from the last) take part again later,
// and a job's end is seen whether its helpers finish before or after the
// caller.
TEST(MachinePool, BackToBackJobsOnChangingCounts) {
  for (const bool slowCaller : {false, true}) {
    for (const std::size_t threads : {8u, 2u, 8u, 3u, 1u, 5u, 8u, 2u}) {
      for (int job = 0; job < 20; ++job) {
        std::vector<std::atomic<int>> runs(threads * 3);
        auto count = [&](std::size_t i) -> int {
          if (slowCaller == (i == 0)) std::this_thread::sleep_for(std::chrono::microseconds(100));
          runs[i].fetch_add(1);
          return kOk;
        };
        ASSERT_EQ(forEachTask(runs.size(), count, threads), kOk);
        for (const auto& r : runs) ASSERT_EQ(r.load(), 1) << threads << " threads, job " << job;
      }
    }
  }
  stopPool();
}

TEST(MachinePool, NestedAndConcurrentJobsFinish) {
  setPoolThreads(4);
  std::atomic<long> sum{0};
  auto inner = [&](std::size_t i) -> int {
    sum.fetch_add(static_cast<long>(i));
    return kOk;
  };
  auto outer = [&](std::size_t) -> int { return forEachTask(100, inner); };
  std::thread other([&] { EXPECT_EQ(forEachTask(50, outer), kOk); });
  EXPECT_EQ(forEachTask(50, outer), kOk);
  other.join();
  EXPECT_EQ(sum.load(), 2L * 50 * 4950);
  setPoolThreads(0);
  EXPECT_GE(poolThreads(), 1u);
  EXPECT_LE(poolThreads(), kMaxPoolThreads);
  stopPool();
}

// Tasks given to runLater run off the calling thread, in order, more of them
// than wait at once included; every one has run once stopPool returns, and
// runLater works again after it.
TEST(MachinePool, LaterTasksAllRunInOrderBeforeThePoolStops) {
  struct Log {
    std::atomic<int> next{0};
    std::atomic<int> outOfOrder{0};
    std::thread::id caller;
    std::atomic<int> onCaller{0};
  } log;
  log.caller = std::this_thread::get_id();
  static Log* current = nullptr;
  current = &log;
  const PoolTask task = [](void* context, std::size_t) noexcept -> int {
    const int want = static_cast<int>(reinterpret_cast<std::intptr_t>(context));
    if (current->next.fetch_add(1) != want) current->outOfOrder.fetch_add(1);
    if (std::this_thread::get_id() == current->caller) current->onCaller.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return kOk;
  };
  for (int round = 0; round < 2; ++round) {
    log.next = 0;
    for (int i = 0; i < 300; ++i) runLater(task, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    stopPool();
    EXPECT_EQ(log.next.load(), 300) << "round " << round;
  }
  EXPECT_EQ(log.outOfOrder.load(), 0);
  EXPECT_LT(log.onCaller.load(), 600) << "some ran off the calling thread";
}

// Tasks of uneven length take turns to append their index: the list comes
// out in order on every thread count; a task that fails before its turn
// (as a band whose indices are bad) or in it (as a failed write) ends the
// list there, and no task waits for ever.
TEST(MachinePool, TurnsKeepTheOrderAndStopAtAFailure) {
  constexpr std::size_t kTasks = 300;
  for (std::size_t threads = 1; threads <= kMaxPoolThreads; ++threads) {
    for (const long failAt : {-1L, 0L, 117L, 299L}) {
      for (const bool inTurn : {false, true}) {
        TaskTurns turns;
        std::vector<std::size_t> order;
        auto task = [&](std::size_t i) -> int {
          volatile unsigned spin = 0;
          for (unsigned k = 0; k < (i * 7919) % 5000; ++k) spin = spin + k;
          const bool fails = static_cast<long>(i) == failAt;
          if (fails && !inTurn) {
            breakTurns(&turns, i);
            return kErrNoPixels;
          }
          if (!waitTurn(&turns, i)) return kOk;
          if (fails) {
            breakTurns(&turns, i);
            return kErrNoPixels;
          }
          order.push_back(i);
          passTurn(&turns);
          return kOk;
        };
        const int result = forEachTask(kTasks, task, threads);
        const std::size_t expected = failAt < 0 ? kTasks : static_cast<std::size_t>(failAt);
        EXPECT_EQ(result, failAt < 0 ? kOk : kErrNoPixels);
        ASSERT_EQ(order.size(), expected) << threads << " threads, failing at " << failAt;
        for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
      }
    }
  }
  stopPool();
}

}  // namespace
}  // namespace telvane
