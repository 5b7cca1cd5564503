// The worker pool (pool.hpp): POSIX threads, or Windows' own (the
// cross-compilers' C++ library has no std::thread there).
#include "machine/pool.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "format/errors.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace telvane {
namespace {

std::atomic<std::size_t> chosenThreads{0};  // 0: the machine's own

// The processors this process may use, not capped.
std::size_t processors() noexcept {
  static const std::size_t count = [] {
    std::size_t n = 1;
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    n = info.dwNumberOfProcessors;
#elif defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
#else
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) n = static_cast<std::size_t>(online);
#endif
    return n < 1 ? std::size_t{1} : n;
  }();
  return count;
}

std::size_t machineThreads() noexcept {
  const std::size_t count = processors();
  return count < kMaxPoolThreads ? count : kMaxPoolThreads;
}

// The job every thread works on: indices are taken in turn from `next`.
struct Job {
  PoolTask task = nullptr;
  void* context = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failedIndex{SIZE_MAX};
  std::atomic_flag failing = ATOMIC_FLAG_INIT;  // held while a failure is kept
  int failure = kOk;
};

void work(Job* job) noexcept {
  for (;;) {
    const std::size_t i = job->next.fetch_add(1, std::memory_order_relaxed);
    if (i >= job->count) return;
    if (i > job->failedIndex.load(std::memory_order_relaxed)) continue;  // a lower one failed
    const int result = job->task(job->context, i);
    if (result == kOk) continue;
    // Keep the lowest failing index and its failure, whatever the order.
    while (job->failing.test_and_set(std::memory_order_acquire)) {
    }
    if (i < job->failedIndex.load(std::memory_order_relaxed)) {
      job->failedIndex.store(i, std::memory_order_relaxed);
      job->failure = result;
    }
    job->failing.clear(std::memory_order_release);
  }
}

int runSerially(Job* job) noexcept {
  for (std::size_t i = 0; i < job->count; ++i) {
    const int result = job->task(job->context, i);
    if (result != kOk) return result;
  }
  return kOk;
}

// The few thread primitives the pool needs, on each platform.
#if defined(_WIN32)
using Mutex = SRWLOCK;
using Cond = CONDITION_VARIABLE;
using Thread = HANDLE;
#define TELVANE_MUTEX_INIT SRWLOCK_INIT
#define TELVANE_COND_INIT CONDITION_VARIABLE_INIT
void lockMutex(Mutex* m) noexcept { AcquireSRWLockExclusive(m); }
bool tryLockMutex(Mutex* m) noexcept { return TryAcquireSRWLockExclusive(m) != 0; }
void unlockMutex(Mutex* m) noexcept { ReleaseSRWLockExclusive(m); }
void waitCond(Cond* c, Mutex* m) noexcept { SleepConditionVariableSRW(c, m, INFINITE, 0); }
void signalCond(Cond* c) noexcept { WakeConditionVariable(c); }
void broadcastCond(Cond* c) noexcept { WakeAllConditionVariable(c); }
void* workerMain(void* argument) noexcept;
DWORD WINAPI workerEntry(LPVOID argument) {
  workerMain(argument);
  return 0;
}
bool startThread(Thread* thread, void* argument) noexcept {
  *thread = CreateThread(nullptr, 0, workerEntry, argument, 0, nullptr);
  return *thread != nullptr;
}
void joinThread(Thread thread) noexcept {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
#else
using Mutex = pthread_mutex_t;
using Cond = pthread_cond_t;
using Thread = pthread_t;
#define TELVANE_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER
#define TELVANE_COND_INIT PTHREAD_COND_INITIALIZER
void lockMutex(Mutex* m) noexcept { pthread_mutex_lock(m); }
bool tryLockMutex(Mutex* m) noexcept { return pthread_mutex_trylock(m) == 0; }
void unlockMutex(Mutex* m) noexcept { pthread_mutex_unlock(m); }
void waitCond(Cond* c, Mutex* m) noexcept { pthread_cond_wait(c, m); }
void signalCond(Cond* c) noexcept { pthread_cond_signal(c); }
void broadcastCond(Cond* c) noexcept { pthread_cond_broadcast(c); }
void* workerMain(void* argument) noexcept;
void* workerEntry(void* argument) { return workerMain(argument); }
bool startThread(Thread* thread, void* argument) noexcept {
  return pthread_create(thread, nullptr, workerEntry, argument) == 0;
}
void joinThread(Thread thread) noexcept { pthread_join(thread, nullptr); }
#endif

thread_local bool insideTask = false;

// Spinning a few tens of microseconds before sleeping lets back-to-back
// jobs (colour reduction's passes, a write's bands after its checks) find
// the workers awake: waking a sleeping thread costs tens of microseconds
// here, and each of a job's helpers paid it. Only where the process has
// more processors than the job has threads, so that a spinning thread
// never takes a processor from one with work.
constexpr std::int64_t kSpinNanoseconds = 50000;

// Spins until ready() holds or kSpinNanoseconds have passed; true when it
// holds.
template <typename Ready>
bool spinFor(Ready ready) noexcept {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      if (ready()) return true;
      spinPause();
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(kSpinNanoseconds)) {
      return ready();
    }
  }
}

// Each worker waits on its own ticket, so that a job wakes only the
// workers that take part in it.
struct alignas(64) Worker {
  std::atomic<std::uint64_t> ticket{0};  // the last job given to this worker
  std::atomic<bool> sleeping{false};     // waiting on `wake`, or about to
  Job* job = nullptr;                    // written before the ticket
  bool spin = false;                     // may spin after this job
  std::uint64_t bornAt = 0;              // the ticket when it was started
  Mutex lock = TELVANE_MUTEX_INIT;
  Cond wake = TELVANE_COND_INIT;
};

struct Pool {
  Mutex jobLock = TELVANE_MUTEX_INIT;  // one job at a time
  Mutex lock = TELVANE_MUTEX_INIT;     // starting and stopping; `done`, `turn`
  Cond done = TELVANE_COND_INIT;
  Cond turn = TELVANE_COND_INIT;  // a task's turn passed (TaskTurns)
  Thread threads[kMaxPoolThreads - 1];
  Worker workers[kMaxPoolThreads - 1];
  std::size_t started = 0;
  std::uint64_t generation = 0;            // under jobLock
  alignas(64) std::atomic<std::size_t> running{0};  // helpers still working
  std::atomic<bool> callerSleeping{false};          // waiting on `done`, or about to
  std::atomic<bool> stopping{false};
};

Pool pool;

void* workerMain(void* argument) noexcept {
  Worker& self = pool.workers[reinterpret_cast<std::uintptr_t>(argument)];
  insideTask = true;
  std::uint64_t seen = self.bornAt;
  bool spin = false;
  for (;;) {
    const auto given = [&]() noexcept {
      return self.ticket.load(std::memory_order_acquire) != seen ||
             pool.stopping.load(std::memory_order_relaxed);
    };
    if (!(spin && spinFor(given))) {
      lockMutex(&self.lock);
      // Paired with runTasks' store of the ticket and load of `sleeping`:
      // either this sees the ticket or that sees the worker asleep.
      self.sleeping.store(true, std::memory_order_seq_cst);
      while (self.ticket.load(std::memory_order_seq_cst) == seen &&
             !pool.stopping.load(std::memory_order_seq_cst)) {
        waitCond(&self.wake, &self.lock);
      }
      self.sleeping.store(false, std::memory_order_relaxed);
      unlockMutex(&self.lock);
    }
    if (pool.stopping.load(std::memory_order_acquire)) break;
    seen = self.ticket.load(std::memory_order_acquire);
    Job* const job = self.job;
    spin = self.spin;
    work(job);
    // The last helper out wakes the caller if it sleeps; the pairing is as
    // above, with `running` for the ticket.
    if (pool.running.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        pool.callerSleeping.load(std::memory_order_seq_cst)) {
      lockMutex(&pool.lock);
      unlockMutex(&pool.lock);
      signalCond(&pool.done);
    }
  }
  return nullptr;
}

// The thread of runLater and the tasks it has yet to run, in order.
struct Later {
  static constexpr std::size_t kRoom = 64;
  Mutex lock = TELVANE_MUTEX_INIT;
  Cond wake = TELVANE_COND_INIT;
  Cond room = TELVANE_COND_INIT;  // a task taken: room for one more
  Thread thread;
  bool started = false;
  bool stopping = false;
  PoolTask task[kRoom];
  void* context[kRoom];
  std::size_t first = 0, count = 0;
};

Later later;

void* laterMain(void*) noexcept {
  lockMutex(&later.lock);
  for (;;) {
    while (later.count == 0 && !later.stopping) waitCond(&later.wake, &later.lock);
    if (later.count == 0) break;
    const PoolTask task = later.task[later.first];
    void* const context = later.context[later.first];
    later.first = (later.first + 1) % Later::kRoom;
    --later.count;
    broadcastCond(&later.room);
    unlockMutex(&later.lock);
    (void)task(context, 0);
    lockMutex(&later.lock);
  }
  unlockMutex(&later.lock);
  return nullptr;
}

#if defined(_WIN32)
DWORD WINAPI laterEntry(LPVOID argument) {
  laterMain(argument);
  return 0;
}
bool startLaterThread() noexcept {
  later.thread = CreateThread(nullptr, 0, laterEntry, nullptr, 0, nullptr);
  return later.thread != nullptr;
}
#else
void* laterEntry(void* argument) { return laterMain(argument); }
bool startLaterThread() noexcept {
  return pthread_create(&later.thread, nullptr, laterEntry, nullptr) == 0;
}
#endif

// Runs what is left and joins the thread of runLater.
void stopLater() noexcept {
  lockMutex(&later.lock);
  const bool started = later.started;
  later.stopping = true;
  broadcastCond(&later.wake);
  unlockMutex(&later.lock);
  if (started) joinThread(later.thread);
  lockMutex(&later.lock);
  later.started = false;
  later.stopping = false;
  unlockMutex(&later.lock);
}

#if !defined(_WIN32)
// In the child of a fork only the forking thread goes on: the pool starts
// afresh there, with no workers and nothing held.
void forgetPoolInChild() noexcept {
  later.lock = TELVANE_MUTEX_INIT;
  later.wake = TELVANE_COND_INIT;
  later.room = TELVANE_COND_INIT;
  later.started = false;
  later.stopping = false;
  later.first = later.count = 0;  // the parent's to run, on its descriptors' copies
  pool.jobLock = TELVANE_MUTEX_INIT;
  pool.lock = TELVANE_MUTEX_INIT;
  pool.done = TELVANE_COND_INIT;
  pool.turn = TELVANE_COND_INIT;
  for (Worker& w : pool.workers) {
    w.lock = TELVANE_MUTEX_INIT;
    w.wake = TELVANE_COND_INIT;
    w.sleeping.store(false, std::memory_order_relaxed);
    w.job = nullptr;
  }
  pool.started = 0;
  pool.running.store(0, std::memory_order_relaxed);
  pool.callerSleeping.store(false, std::memory_order_relaxed);
  pool.stopping.store(false, std::memory_order_relaxed);
  insideTask = false;
}
#endif

// Starts workers until `wanted` run, or one cannot be started. Under
// pool.lock.
void startWorkers(std::size_t wanted) noexcept {
#if !defined(_WIN32)
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, forgetPoolInChild) == 0;
  (void)forkHandled;
#endif
  while (pool.started < wanted) {
    void* index = reinterpret_cast<void*>(static_cast<std::uintptr_t>(pool.started));
    pool.workers[pool.started].bornAt = pool.workers[pool.started].ticket.load(std::memory_order_relaxed);
    if (!startThread(&pool.threads[pool.started], index)) return;
    ++pool.started;
  }
}

}  // namespace

std::size_t poolThreads() noexcept {
  const std::size_t chosen = chosenThreads.load(std::memory_order_relaxed);
  if (chosen != 0) return chosen < kMaxPoolThreads ? chosen : kMaxPoolThreads;
  static const std::size_t machine = machineThreads();
  return machine;
}

void setPoolThreads(std::size_t threads) noexcept {
  chosenThreads.store(threads, std::memory_order_relaxed);
}

void readPoolThreadsFromEnvironment() noexcept {
  static const bool once = [] {
    const char* text = std::getenv("TELVANE_THREADS");
    if (text == nullptr || *text == '\0') return true;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end == '\0' && value >= 1 && text[0] != '-') {
      setPoolThreads(value < kMaxPoolThreads ? static_cast<std::size_t>(value) : kMaxPoolThreads);
    }
    return true;
  }();
  (void)once;
}

int runTasks(std::size_t count, PoolTask task, void* context, std::size_t threads) noexcept {
  Job job;
  job.task = task;
  job.context = context;
  job.count = count;
  if (threads == 0) threads = poolThreads();
  if (threads > kMaxPoolThreads) threads = kMaxPoolThreads;
  if (threads > count) threads = count;
  if (threads <= 1 || insideTask || !tryLockMutex(&pool.jobLock)) {
    return runSerially(&job);
  }
  lockMutex(&pool.lock);
  startWorkers(threads - 1);
  const std::size_t helpers = pool.started < threads - 1 ? pool.started : threads - 1;
  unlockMutex(&pool.lock);
  const bool spin = processors() > threads;
  const std::uint64_t generation = ++pool.generation;
  pool.running.store(helpers, std::memory_order_relaxed);
  for (std::size_t i = 0; i < helpers; ++i) {
    Worker& w = pool.workers[i];
    w.job = &job;
    w.spin = spin;
    w.ticket.store(generation, std::memory_order_seq_cst);
    if (w.sleeping.load(std::memory_order_seq_cst)) {
      // Taking the lock orders this against the worker's last look at its
      // ticket; signalled after it is let go, the woken worker does not
      // wait for it again.
      lockMutex(&w.lock);
      unlockMutex(&w.lock);
      signalCond(&w.wake);
    }
  }

  insideTask = true;
  work(&job);
  insideTask = false;

  const auto finished = []() noexcept { return pool.running.load(std::memory_order_acquire) == 0; };
  if (!(spin && spinFor(finished))) {
    lockMutex(&pool.lock);
    pool.callerSleeping.store(true, std::memory_order_seq_cst);
    while (pool.running.load(std::memory_order_seq_cst) != 0) waitCond(&pool.done, &pool.lock);
    pool.callerSleeping.store(false, std::memory_order_relaxed);
    unlockMutex(&pool.lock);
  }
  unlockMutex(&pool.jobLock);
  return job.failedIndex.load() == SIZE_MAX ? kOk : job.failure;
}

void runLater(PoolTask task, void* context) noexcept {
#if !defined(_WIN32)
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, forgetPoolInChild) == 0;
  (void)forkHandled;
#endif
  lockMutex(&later.lock);
  if (!later.stopping && !later.started) later.started = startLaterThread();
  // Many waiting: the caller waits for room, so that the order holds.
  while (later.started && !later.stopping && later.count == Later::kRoom) {
    waitCond(&later.room, &later.lock);
  }
  if (later.started && !later.stopping) {
    const std::size_t at = (later.first + later.count) % Later::kRoom;
    later.task[at] = task;
    later.context[at] = context;
    ++later.count;
    signalCond(&later.wake);
    unlockMutex(&later.lock);
    return;
  }
  unlockMutex(&later.lock);
  (void)task(context, 0);
}

// A turn is usually a write away, a fraction of a millisecond: a waiter
// spins that long, as waking a sleeping thread costs tens of microseconds
// a band (a third of the call's time over the write, measured on 4096 x
// 4096 grey), then sleeps on the pool's one condition (every waiter checks
// its own turn again when woken). The pool never runs more threads than
// the process has processors, so a spinning waiter takes no processor
// from the thread whose turn it is.
#ifndef TELVANE_TURN_SPINS
#define TELVANE_TURN_SPINS 20000
#endif
constexpr long kTurnSpins = TELVANE_TURN_SPINS;

bool waitTurn(TaskTurns* turns, std::size_t index) noexcept {
  const auto ready = [&]() noexcept {
    return turns->next.load(std::memory_order_acquire) == index ||
           turns->brokenAt.load(std::memory_order_acquire) < index;
  };
  bool seen = false;
  for (long spin = 0; spin < kTurnSpins && !seen; ++spin) {
    seen = ready();
    spinPause();
  }
  if (!seen) {
    lockMutex(&pool.lock);
    while (!ready()) waitCond(&pool.turn, &pool.lock);
    unlockMutex(&pool.lock);
  }
  return turns->next.load(std::memory_order_acquire) == index;
}

void wakeTurns() noexcept {
  lockMutex(&pool.lock);
  broadcastCond(&pool.turn);
  unlockMutex(&pool.lock);
}

void passTurn(TaskTurns* turns) noexcept {
  turns->next.fetch_add(1, std::memory_order_acq_rel);
  wakeTurns();
}

void breakTurns(TaskTurns* turns, std::size_t index) noexcept {
  std::size_t at = turns->brokenAt.load(std::memory_order_relaxed);
  while (index < at &&
         !turns->brokenAt.compare_exchange_weak(at, index, std::memory_order_acq_rel)) {
  }
  wakeTurns();
}

void stopPool() noexcept {
  stopLater();
  lockMutex(&pool.jobLock);
  lockMutex(&pool.lock);
  pool.stopping.store(true, std::memory_order_seq_cst);
  const std::size_t started = pool.started;
  unlockMutex(&pool.lock);
  for (std::size_t i = 0; i < started; ++i) {
    // Under the worker's lock, so that one about to sleep sees `stopping`
    // or gets the signal.
    lockMutex(&pool.workers[i].lock);
    signalCond(&pool.workers[i].wake);
    unlockMutex(&pool.workers[i].lock);
  }
  for (std::size_t i = 0; i < started; ++i) joinThread(pool.threads[i]);
  lockMutex(&pool.lock);
  pool.started = 0;
  pool.stopping.store(false, std::memory_order_relaxed);
  unlockMutex(&pool.lock);
  unlockMutex(&pool.jobLock);
}

}  // namespace telvane
