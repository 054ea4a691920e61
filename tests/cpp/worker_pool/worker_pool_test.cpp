#include "worker_pool/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr const char* already_built_text = "The global thread pool has already been initialized.";

// Runs `count` bodies that each stay busy for a moment and returns the highest
// number of bodies seen running at once.
std::size_t peak_concurrency(std::size_t count) {
  std::atomic<std::size_t> running{0};
  std::atomic<std::size_t> peak{0};
  worker_pool::for_each_index(count, [&](std::size_t) {
    const std::size_t now = running.fetch_add(1) + 1;
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    running.fetch_sub(1);
  });
  return peak.load();
}

class WorkerPoolDeathTest : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Two threads calling at once; true when both ran all their items.
bool two_callers_complete(std::size_t count) {
  std::atomic<std::size_t> runs{0};
  std::thread other(
      [&] { worker_pool::for_each_index(count, [&](std::size_t) { runs.fetch_add(1); }); });
  worker_pool::for_each_index(count, [&](std::size_t) { runs.fetch_add(1); });
  other.join();
  return runs.load() == 2 * count;
}

// The pool is process-wide, so the tests that need it absent run in a fresh
// child process.
TEST_F(WorkerPoolDeathTest, BuildGlobalCreatesOnceThenFails) {
  // Sizes below, at and above the two cores of a small machine: the arena
  // must bound concurrency to its size (callers included) and reach it.
  for (const std::size_t size : {1u, 2u, 3u}) {
    EXPECT_EXIT(
        {
          const auto first = worker_pool::build_global(size);
          if (!first.has_value()) std::exit(1);
          if (worker_pool::thread_count() != size) std::exit(2);
          const auto second = worker_pool::build_global(size + 1);
          if (second.has_value() || second.error() != already_built_text) std::exit(3);
          if (worker_pool::thread_count() != size) std::exit(4);
          if (peak_concurrency(300) != size) std::exit(5);
          if (!two_callers_complete(500)) std::exit(6);
          std::exit(0);
        },
        testing::ExitedWithCode(0), "")
        << "pool size " << size;
  }
}

TEST_F(WorkerPoolDeathTest, OneCpuGivesOneWorker) {
  EXPECT_EXIT(
      {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(0, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) std::exit(10);
        if (worker_pool::available_parallelism() != 1) std::exit(1);
        if (worker_pool::thread_count() != 1) std::exit(2);
        if (peak_concurrency(50) != 1) std::exit(3);
        if (!two_callers_complete(500)) std::exit(4);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(WorkerPool, BuildGlobalFailsOnceTheFirstUseCreatedIt) {
  worker_pool::for_each_index(1, [](std::size_t) {});
  const std::size_t size = worker_pool::thread_count();
  const auto status = worker_pool::build_global(size + 1);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), already_built_text);
  EXPECT_EQ(worker_pool::thread_count(), size);
}

// A child of fork has none of the pool's threads, and the state it inherits
// may say that some are at work: its passes run on the calling thread and
// end, also right after a pass whose workers may still be winding down.
TEST(WorkerPool, ForkedChildRunsItsPassesOnTheCallingThread) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<std::size_t> runs{0};
    worker_pool::for_each_index(200, [&](std::size_t) { runs.fetch_add(1); });
    ASSERT_EQ(runs.load(), 200u);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(30);  // a pass that never ends fails the test instead of hanging it
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<int> seen(100, 0);
      bool on_caller = true;
      worker_pool::for_each_index(seen.size(), [&](std::size_t i) {
        ++seen[i];
        on_caller = on_caller && std::this_thread::get_id() == caller;
      });
      bool once = true;
      for (const int n : seen) once = once && n == 1;
      ::_exit(once && on_caller && worker_pool::thread_count() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status))
        << "round " << round << ": the child did not end (status " << status << ")";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
}

TEST(WorkerPool, DefaultSizeFollowsAvailableParallelism) {
  EXPECT_GE(worker_pool::available_parallelism(), 1u);
  EXPECT_EQ(worker_pool::thread_count(), worker_pool::available_parallelism());
  EXPECT_LE(peak_concurrency(200), worker_pool::thread_count());
}

TEST(WorkerPool, EveryIndexRunsExactlyOnce) {
  for (const std::size_t count : {0u, 1u, 2u, 7u, 10000u}) {
    std::vector<std::atomic<int>> runs(count);
    worker_pool::for_each_index(count, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(runs[i].load(), 1) << "count " << count << " index " << i;
    }
  }
}

struct BodyFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(WorkerPool, ExceptionReachesCallerAfterRunningBodiesFinish) {
  std::atomic<int> running{0};
  std::atomic<int> still_running_at_catch{-1};
  try {
    worker_pool::for_each_index(1000, [&](std::size_t i) {
      running.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      running.fetch_sub(1);
      if (i == 37) throw BodyFailure("item 37");
    });
    FAIL() << "the exception did not reach the caller";
  } catch (const BodyFailure& e) {
    still_running_at_catch = running.load();
    EXPECT_STREQ(e.what(), "item 37");
  }
  EXPECT_EQ(still_running_at_catch.load(), 0);
  // The pool stays usable after a failed call.
  std::atomic<int> runs{0};
  worker_pool::for_each_index(100, [&](std::size_t) { runs.fetch_add(1); });
  EXPECT_EQ(runs.load(), 100);
}

TEST(WorkerPool, TwoCallersAtOnceBothComplete) {
  constexpr std::size_t item_count = 3000;
  std::vector<std::atomic<int>> runs_a(item_count);
  std::vector<std::atomic<int>> runs_b(item_count);
  bool b_threw = false;
  std::thread a([&] {
    worker_pool::for_each_index(item_count, [&](std::size_t i) {
      runs_a[i].fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
  });
  std::thread b([&] {
    try {
      worker_pool::for_each_index(item_count, [&](std::size_t i) {
        runs_b[i].fetch_add(1);
        if (i == item_count / 2) throw BodyFailure("b");
      });
    } catch (const BodyFailure&) {
      b_threw = true;
    }
  });
  a.join();
  b.join();
  // A failure of one caller cancels only its own work.
  EXPECT_TRUE(b_threw);
  for (std::size_t i = 0; i < item_count; ++i) ASSERT_EQ(runs_a[i].load(), 1) << "index " << i;
  for (std::size_t i = 0; i < item_count; ++i) ASSERT_LE(runs_b[i].load(), 1) << "index " << i;
}

TEST(WorkerPool, NestedCallFromABodyCompletes) {
  std::atomic<int> runs{0};
  worker_pool::for_each_index(8, [&](std::size_t) {
    worker_pool::for_each_index(8, [&](std::size_t) { runs.fetch_add(1); });
  });
  EXPECT_EQ(runs.load(), 64);
}

// A worker's index belongs to it alone while it runs a body: two callers'
// passes at once never give one index to two threads at the same time, and
// a thread outside the pool gets thread_count().
TEST(WorkerPool, AWorkerIndexIsItsOwnWhileItRuns) {
  const std::size_t count = worker_pool::thread_count();
  EXPECT_EQ(worker_pool::worker_index(), count);
  std::vector<std::atomic<int>> busy(count + 1);
  std::atomic<int> shared{0};
  std::atomic<int> out_of_range{0};
  const auto pass = [&] {
    worker_pool::for_each_index(2000, [&](std::size_t) {
      const std::size_t index = worker_pool::worker_index();
      if (index >= count) {
        ++out_of_range;
        return;
      }
      if (busy[index].fetch_add(1) != 0) ++shared;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      busy[index].fetch_sub(1);
    });
  };
  std::thread other(pass);
  pass();
  other.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(out_of_range.load(), 0);
}

}  // namespace
