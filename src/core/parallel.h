#pragma once
// Running independent pieces of one operation on every core. The threads
// live only for the call: an operation that uses them looks, from outside,
// like the same operation run on the calling thread.
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace corvane {

// Threads one parallel operation uses: the machine's hardware threads, at least 1.
std::size_t worker_count();

// Runs task(i) for every i in [0, count), on up to worker_count() threads
// (the calling thread among them), and returns when all have finished. Every
// task runs even when another has failed; then the failure of the lowest i is
// rethrown, which for independent tasks is what a loop from 0 up would have
// thrown first. Tasks start in ascending order of i.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

// The first failure recorded in `failures` (a null entry means success), rethrown; nothing when none.
void rethrow_first(const std::vector<std::exception_ptr>& failures);

}  // namespace corvane
