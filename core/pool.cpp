// The worker pool (pool.hpp). POSIX threads where the system has them; on
// Windows every job runs on the calling thread.
#include "pool.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "errors.hpp"

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#define TELVANE_POOL_THREADS 1
#else
#define TELVANE_POOL_THREADS 0
#endif

namespace telvane {
namespace {

std::atomic<std::size_t> chosenThreads{0};  // 0: the machine's own

std::size_t machineThreads() noexcept {
  std::size_t count = 1;
#if TELVANE_POOL_THREADS
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<std::size_t>(CPU_COUNT(&set));
#else
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) count = static_cast<std::size_t>(online);
#endif
#endif
  if (count < 1) count = 1;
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

[[maybe_unused]] void work(Job* job) noexcept {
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

#if TELVANE_POOL_THREADS

thread_local bool insideTask = false;

struct Pool {
  pthread_mutex_t jobLock = PTHREAD_MUTEX_INITIALIZER;  // one job at a time
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;     // everything below
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;
  pthread_t threads[kMaxPoolThreads - 1];
  std::uint64_t bornAt[kMaxPoolThreads - 1];  // the generation when each was started
  std::size_t started = 0;
  std::uint64_t generation = 0;
  std::size_t helpers = 0;  // workers 0 .. helpers - 1 take part in this job
  std::size_t running = 0;  // of those, still working
  bool stopping = false;
  Job* job = nullptr;
};

Pool pool;

void* workerMain(void* argument) noexcept {
  const std::size_t index = reinterpret_cast<std::uintptr_t>(argument);
  insideTask = true;
  pthread_mutex_lock(&pool.lock);
  std::uint64_t seen = pool.bornAt[index];
  for (;;) {
    while (!pool.stopping && pool.generation == seen) pthread_cond_wait(&pool.wake, &pool.lock);
    if (pool.stopping) break;
    seen = pool.generation;
    if (index >= pool.helpers) continue;
    Job* job = pool.job;
    pthread_mutex_unlock(&pool.lock);
    work(job);
    pthread_mutex_lock(&pool.lock);
    if (--pool.running == 0) pthread_cond_signal(&pool.done);
  }
  pthread_mutex_unlock(&pool.lock);
  return nullptr;
}

// In the child of a fork only the forking thread goes on: the pool starts
// afresh there, with no workers and nothing held.
void forgetPoolInChild() noexcept {
  pool.jobLock = PTHREAD_MUTEX_INITIALIZER;
  pool.lock = PTHREAD_MUTEX_INITIALIZER;
  pool.wake = PTHREAD_COND_INITIALIZER;
  pool.done = PTHREAD_COND_INITIALIZER;
  pool.started = 0;
  pool.helpers = 0;
  pool.running = 0;
  pool.stopping = false;
  pool.job = nullptr;
  insideTask = false;
}

// Starts workers until `wanted` run, or one cannot be started. Under
// pool.lock.
void startWorkers(std::size_t wanted) noexcept {
  static const bool forkHandled = pthread_atfork(nullptr, nullptr, forgetPoolInChild) == 0;
  (void)forkHandled;
  while (pool.started < wanted) {
    void* index = reinterpret_cast<void*>(static_cast<std::uintptr_t>(pool.started));
    pool.bornAt[pool.started] = pool.generation;
    if (pthread_create(&pool.threads[pool.started], nullptr, workerMain, index) != 0) return;
    ++pool.started;
  }
}

#endif  // TELVANE_POOL_THREADS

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
#if TELVANE_POOL_THREADS
  if (threads <= 1 || insideTask || pthread_mutex_trylock(&pool.jobLock) != 0) {
    return runSerially(&job);
  }
  pthread_mutex_lock(&pool.lock);
  startWorkers(threads - 1);
  pool.helpers = pool.started < threads - 1 ? pool.started : threads - 1;
  pool.running = pool.helpers;
  pool.job = &job;
  ++pool.generation;
  pthread_cond_broadcast(&pool.wake);
  pthread_mutex_unlock(&pool.lock);

  insideTask = true;
  work(&job);
  insideTask = false;

  pthread_mutex_lock(&pool.lock);
  while (pool.running != 0) pthread_cond_wait(&pool.done, &pool.lock);
  pool.job = nullptr;
  pthread_mutex_unlock(&pool.lock);
  pthread_mutex_unlock(&pool.jobLock);
  return job.failedIndex.load() == SIZE_MAX ? kOk : job.failure;
#else
  (void)threads;
  return runSerially(&job);
#endif
}

void stopPool() noexcept {
#if TELVANE_POOL_THREADS
  pthread_mutex_lock(&pool.jobLock);
  pthread_mutex_lock(&pool.lock);
  pool.stopping = true;
  pthread_cond_broadcast(&pool.wake);
  const std::size_t started = pool.started;
  pthread_mutex_unlock(&pool.lock);
  for (std::size_t i = 0; i < started; ++i) pthread_join(pool.threads[i], nullptr);
  pthread_mutex_lock(&pool.lock);
  pool.started = 0;
  pool.stopping = false;
  pthread_mutex_unlock(&pool.lock);
  pthread_mutex_unlock(&pool.jobLock);
#endif
}

}  // namespace telvane
