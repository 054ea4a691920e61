#include "worker_pool/worker_pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace worker_pool {

namespace {

// True in the child of a fork made while the pool existed. The child has
// none of the pool's threads, and the scheduler state it inherits may say
// that some of them are at work, so waiting on them would never end: there
// the pool's work runs on the calling thread.
std::atomic<bool> forked{false};

struct Pool {
  explicit Pool(std::size_t threads) {
    ::pthread_atfork(nullptr, nullptr, [] { forked.store(true, std::memory_order_relaxed); });
    const int wanted = static_cast<int>(threads);
    // oneTBB keeps at most default_concurrency() threads busy process-wide
    // unless told otherwise; a larger pool that was asked for explicitly
    // needs the process limit raised, or it would silently be smaller.
    if (wanted > tbb::info::default_concurrency()) {
      limit = new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads);
    }
    // The arena's size bounds how many threads ever run its tasks at once,
    // the calling threads included.
    arena = new tbb::task_arena(wanted);
    arena->initialize();
  }
  tbb::task_arena* arena = nullptr;
  tbb::global_control* limit = nullptr;
};

// The pool is never destroyed: worker threads must not be torn down while the
// interpreter shuts down, so it is leaked deliberately and no destructor runs
// at exit.
std::atomic<Pool*> global_pool{nullptr};
std::mutex create_mutex;

std::size_t default_size() {
  // Honours the process's CPU affinity mask.
  const int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

Pool& pool() {
  Pool* p = global_pool.load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  std::lock_guard<std::mutex> lock(create_mutex);
  p = global_pool.load(std::memory_order_relaxed);
  if (p == nullptr) {
    p = new Pool(default_size());
    global_pool.store(p, std::memory_order_release);
  }
  return *p;
}

}  // namespace

common::Status build_global(std::size_t threads) {
  std::lock_guard<std::mutex> lock(create_mutex);
  if (global_pool.load(std::memory_order_relaxed) != nullptr) {
    return common::unexpected(std::string("The global thread pool has already been initialized."));
  }
  if (threads == 0) threads = default_size();
  global_pool.store(new Pool(threads), std::memory_order_release);
  return {};
}

std::size_t thread_count() {
  Pool& p = pool();
  if (forked.load(std::memory_order_relaxed)) return 1;
  return static_cast<std::size_t>(p.arena->max_concurrency());
}

// How deep the calling thread is in bodies of the pool's passes: the index of
// a thread in the pool's arena means something only there (elsewhere it may
// be its index in an arena of its own).
namespace {
thread_local int bodies_running = 0;
}  // namespace

std::size_t worker_index() {
  const std::size_t count = thread_count();
  if (bodies_running == 0 || forked.load(std::memory_order_relaxed)) return count;
  const int index = tbb::this_task_arena::current_thread_index();
  if (index < 0) return count;
  return static_cast<std::size_t>(index) < count ? static_cast<std::size_t>(index) : count;
}

std::size_t available_parallelism() {
  // The affinity mask may be larger than the default cpu_set_t on big
  // machines; grow the set until the kernel accepts it.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      if (count > 0) return static_cast<std::size_t>(count);
      break;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body) {
  // Even an empty pass is a use of the pool and creates it, so that the pool
  // exists after the first parallel work of the process whatever its size.
  Pool& p = pool();
  if (count == 0) return;
  if (forked.load(std::memory_order_relaxed)) {
    // In order; an exception stops the pass, as it cancels what has not
    // started on the pool.
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // One task per index (grain 1, no automatic batching): items may differ
  // widely in cost, and idle workers steal what is left. An exception from a
  // body cancels the rest and is rethrown here once the running bodies have
  // returned.
  p.arena->execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          ++bodies_running;
          try {
            for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
          } catch (...) {
            --bodies_running;
            throw;
          }
          --bodies_running;
        },
        tbb::simple_partitioner());
  });
}

}  // namespace worker_pool
