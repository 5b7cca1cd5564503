// The worker pool: every task runs once for every count of threads, the
// failure of the lowest failing index comes back, and a job started from a
// task or from a second thread runs on that thread alone.
#include "machine/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace telvane
