#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace corvane {

std::size_t worker_count() {
    static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                task(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    const std::size_t helpers = std::min(worker_count(), count) - (count == 0 ? 0 : 1);
    {
        std::vector<std::jthread> threads;
        threads.reserve(helpers);
        try {
            for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones started and this one do the rest.
        }
        work();
    }
    rethrow_first(failures);
}

void rethrow_first(const std::vector<std::exception_ptr>& failures) {
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace corvane
