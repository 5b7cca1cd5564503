// The core's worker threads: one small pool per process, started when a job
// first needs it and joined by stopPool (the gateways call it when the host
// unloads the module). A job is a count of independent tasks; the calling
// thread works on them too, and the call returns once every task is done.
// Tasks never call the host; their failures come back as values.
// Which thread runs which task is not fixed, so a task's result must depend
// on its index alone: that keeps every result the same for every count of
// threads.
#ifndef TELVANE_CORE_POOL_HPP
#define TELVANE_CORE_POOL_HPP

#include <atomic>
#include <cstddef>

namespace telvane {

// The most threads a job runs on, the calling thread included.
constexpr std::size_t kMaxPoolThreads = 8;

// The threads a job may run on: the count set by setPoolThreads, else the
// processors this process may use; from 1 to kMaxPoolThreads.
std::size_t poolThreads() noexcept;

// Sets the count poolThreads gives (1: every job runs on the calling thread
// alone, as a serial loop); 0 goes back to the machine's own. Not while a
// job runs.
void setPoolThreads(std::size_t threads) noexcept;

// Reads the override TELVANE_THREADS (a whole number from 1; larger counts
// are cut to kMaxPoolThreads) from the environment, once; a value that is
// not a whole number is ignored. For the gateways and test programs.
void readPoolThreadsFromEnvironment() noexcept;

// One step of a wait that spins: tells the processor so, where it can be
// told.
inline void spinPause() noexcept {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// One task: returns kOk or a failure (errors.hpp).
using PoolTask = int (*)(void* context, std::size_t index) noexcept;

// Runs task(context, i) for every i from 0 to count - 1, on at most
// `threads` threads (poolThreads() when 0), and returns the failure of the
// lowest index that failed, or kOk. Once a task fails, tasks not yet begun
// may be skipped. A job started from inside a task, or while another
// thread's job runs, runs on its own thread alone. Threads that cannot be
// started leave the work to those that run.
int runTasks(std::size_t count, PoolTask task, void* context, std::size_t threads = 0) noexcept;

// The same for a callable `f(std::size_t index) -> int`.
template <typename F>
int forEachTask(std::size_t count, F& f, std::size_t threads = 0) noexcept {
  return runTasks(
      count,
      [](void* context, std::size_t index) noexcept -> int {
        return (*static_cast<F*>(context))(index);
      },
      &f, threads);
}

// Runs task(context, 0) on a thread of the pool's own once the calling
// thread has moved on, for work whose outcome no one waits for (the last
// close of a replaced file, which frees its pages). Tasks run in the order
// given; while many wait, the call waits for room; where no thread can be
// started, the task runs on the calling thread before this returns.
void runLater(PoolTask task, void* context) noexcept;

// The order in which a job's tasks hand over their results, for tasks that
// must put them one after another in index order (a file's bands, each
// written by the thread that made it): task i's turn comes once every task
// before it has passed its own. A task that fails, before its turn or in
// it, breaks the order there: the tasks before it still take their turns,
// no task after it waits for one (a task skipped after a failure never
// asks).
struct TaskTurns {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> brokenAt{~std::size_t{0}};
};

// Waits for task `index`'s turn; false when a task before it broke the
// order, so that its turn never comes.
bool waitTurn(TaskTurns* turns, std::size_t index) noexcept;
// Ends the turn of the task whose turn it is.
void passTurn(TaskTurns* turns) noexcept;
// Task `index` failed: no task after it gets a turn.
void breakTurns(TaskTurns* turns, std::size_t index) noexcept;

// Joins the pool's threads, once every task given to runLater has run; a
// later job starts them again.
void stopPool() noexcept;

}  // namespace telvane

#endif
