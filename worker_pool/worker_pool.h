// The one process-wide work-stealing pool (oneTBB). Created by its first use
// with one worker per hardware thread available to the process; never shut
// down.
#pragma once

#include <cstddef>
#include <functional>

#include "common/common.h"

namespace worker_pool {

/// Asks for the pool to be created with `threads` workers. Once the pool
/// exists (created by this call or by any earlier use), fails with
/// "The global thread pool has already been initialized." and leaves it as it is.
common::Status build_global(std::size_t threads);

/// The number of workers of the pool (creating it when needed).
std::size_t thread_count();

/// The index of the calling thread among the threads that run the pool's
/// work at this moment, in [0, thread_count()): no two threads that run work
/// of the pool at the same time have the same (a thread that runs a nested
/// pass inside a body keeps its own). thread_count() for a thread outside
/// the pool (work that runs on its calling thread).
std::size_t worker_index();

/// The parallelism the operating system reports for this process (1 when it
/// cannot tell).
std::size_t available_parallelism();

/// Runs body(i) for every i in [0, count) on the pool and waits for all of
/// them. Idle workers take work over from busy ones. An exception thrown by
/// a body reaches the caller after the other running bodies have finished.
/// Several threads may call this at the same time.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace worker_pool
