#pragma once
// Running independent pieces of one operation on every core, on one pool of
// threads started on first use and kept for the whole process. An operation
// that uses them looks, from outside, like the same operation run on the
// calling thread: results come in index order, and the failure reported is
// the one a loop from 0 up would have met first.
//
// A call made from inside a task (a nested call) starts no thread: its tasks
// go to the same pool, and the thread that made it runs them too while it
// waits for them, so a nested call never waits for a free worker.
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvane {

// Threads one parallel operation uses: the machine's hardware threads, at least 1.
std::size_t worker_count();

// The failure part of every Outcome: the exception a piece of work failed
// with, if any.
class OutcomeFailure {
public:
    bool ok() const { return failure_ == nullptr; }
    const std::exception_ptr& failure() const { return failure_; }

protected:
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    std::exception_ptr failure_;
};

// What a piece of work gave: its value, or the exception it failed with.
// Outcome<void> holds only the failure, if any.
template <class T>
class Outcome : public OutcomeFailure {
public:
    Outcome() = default;
    static Outcome of(T value) {
        Outcome o;
        o.value_.emplace(std::move(value));
        return o;
    }
    static Outcome failed(std::exception_ptr failure) {
        Outcome o;
        o.failure_ = std::move(failure);
        return o;
    }

    // The value; rethrows the failure when there is one.
    T& get() & {
        rethrow_failure();
        return *value_;
    }
    const T& get() const& {
        rethrow_failure();
        return *value_;
    }
    T get() && {
        rethrow_failure();
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
};

template <>
class Outcome<void> : public OutcomeFailure {
public:
    Outcome() = default;
    static Outcome failed(std::exception_ptr failure) {
        Outcome o;
        o.failure_ = std::move(failure);
        return o;
    }

    // Rethrows the failure when there is one.
    void get() const { rethrow_failure(); }
};

// The outcome of calling `work()`: whatever it returns, or whatever it throws.
template <class F>
auto attempt(F&& work) -> Outcome<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<T>) {
            work();
            return {};
        } else {
            return Outcome<T>::of(work());
        }
    } catch (...) {
        return Outcome<T>::failed(std::current_exception());
    }
}

// Rethrows the first failure among `outcomes`; nothing when none failed.
template <class T>
void rethrow_first(const std::vector<Outcome<T>>& outcomes) {
    for (const Outcome<T>& outcome : outcomes) outcome.get();
}

// The first failure recorded in `failures` (a null entry means success), rethrown; nothing when none.
void rethrow_first(const std::vector<std::exception_ptr>& failures);

// Runs task(i) for every i in [0, count) on the pool (the calling thread
// among its threads) and returns when all have finished. Tasks are taken in
// ascending order of i. `task` must not throw.
void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task);

// work(i) for every i in [0, count), each in its place. Every task runs even
// when another has failed.
template <class F>
auto parallel_outcomes(std::size_t count, F&& work) -> std::vector<Outcome<std::invoke_result_t<F&, std::size_t>>> {
    std::vector<Outcome<std::invoke_result_t<F&, std::size_t>>> outcomes(count);
    run_indexed(count, [&](std::size_t i) { outcomes[i] = attempt([&] { return work(i); }); });
    return outcomes;
}

// work(i) for every i in [0, count), in index order. Every task runs even
// when another has failed; then the failure of the lowest i is rethrown,
// which for independent tasks is what a loop from 0 up would have thrown
// first.
template <class F>
auto parallel_map(std::size_t count, F&& work) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    auto outcomes = parallel_outcomes(count, std::forward<F>(work));
    std::vector<std::invoke_result_t<F&, std::size_t>> values;
    values.reserve(count);
    for (auto& outcome : outcomes) values.push_back(std::move(outcome).get());
    return values;
}

// parallel_map for tasks that give nothing.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task);

// Reads pieces 0 to count - 1 on the pool, at most `ahead` pieces beyond the
// one in use, and hands each to use(i, piece) on the calling thread in index
// order. A piece that no thread has begun to read when its turn comes is
// read by the calling thread. The first failure, of a read or of a use, ends
// the whole: no further piece is used, pieces not begun are not read, and
// the failure is rethrown once the reads under way have finished.
void read_ahead(std::size_t count, std::size_t ahead, const std::function<std::string(std::size_t)>& read,
                const std::function<void(std::size_t, std::string)>& use);

// For the child of a fork (the test support forks; the tool does not): the
// pool's threads are gone there, so the calls that follow run on the calling
// thread alone.
void run_alone_after_fork();

}  // namespace corvane
