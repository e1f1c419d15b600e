#include "core/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/json.h"

namespace corvane {

namespace {

// One call's tasks. It lives on the stack of the thread that made the call,
// which returns only when no thread holds a task of it any more.
struct Job {
    std::size_t count = 0;
    // Tasks up to this index may be taken (read_ahead raises it as it goes).
    std::size_t limit = 0;
    const std::function<void(std::size_t)>* task = nullptr;
    // The next task to take, and the tasks taken and not yet finished.
    std::size_t next = 0;
    std::size_t running = 0;
    // Woken when a task of the job finishes.
    std::condition_variable progress;

    bool takeable() const { return next < limit; }
};

// A thread of the pool. Its scratch arena is made on first use and kept.
struct Worker {
    std::unique_ptr<JsonArena> arena;
};

thread_local Worker* this_worker = nullptr;

// The threads, started once and never stopped: the pool is never destroyed
// (nothing of it is torn down after main returns while a worker waits).
// Jobs wait in the queue while they have tasks to take; every state change
// happens under the one mutex.
class Pool {
public:
    Pool() {
        const std::size_t helpers = worker_count() - 1;
        workers_.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t) {
            auto worker = std::make_unique<Worker>();
            try {
                std::thread(&Pool::serve, this, worker.get()).detach();
            } catch (const std::system_error&) {
                // No more threads to be had: the ones started and the callers do the work.
                break;
            }
            workers_.push_back(std::move(worker));
        }
        // Every thread is waiting for work before the pool is used: none is
        // still setting itself up (taking the allocator's locks, say) when
        // the first call returns.
        std::unique_lock lock(mutex);
        ready_.wait(lock, [&] { return started_ == workers_.size(); });
    }

    bool has_workers() const { return !workers_.empty(); }

    std::mutex mutex;

    // Puts `job` in the queue and wakes the workers that can take its tasks.
    void submit(Job& job, std::unique_lock<std::mutex>&) {
        if (!job.takeable()) return;
        queue_.push_back(&job);
        wake(job.limit - job.next);
    }

    // Makes more of `job`'s tasks takeable, up to `limit`.
    void raise_limit(Job& job, std::size_t limit, std::unique_lock<std::mutex>&) {
        if (limit <= job.limit) return;
        const bool queued = job.takeable();
        job.limit = limit;
        if (!queued) queue_.push_back(&job);
        wake(job.limit - job.next);
    }

    // Takes `job`'s next task: its index. A task run by the thread that
    // waits for the job is not `counted` among those running.
    std::size_t take(Job& job, std::unique_lock<std::mutex>&, bool counted = true) {
        const bool queued = job.takeable();
        const std::size_t i = job.next++;
        if (counted) ++job.running;
        if (queued && !job.takeable()) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        return i;
    }

    // Takes no further task of `job`.
    void close(Job& job, std::unique_lock<std::mutex>&) {
        if (job.takeable()) queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        job.limit = job.next;
    }

    void finish(Job& job, std::unique_lock<std::mutex>&) {
        --job.running;
        job.progress.notify_all();
    }

    // Runs task i of `job`, taken under `lock`, with the lock released.
    void run(Job& job, std::size_t i, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        (*job.task)(i);
        lock.lock();
        finish(job, lock);
    }

private:
    void wake(std::size_t tasks) {
        if (tasks >= workers_.size()) {
            work_.notify_all();
        } else {
            for (std::size_t t = 0; t < tasks; ++t) work_.notify_one();
        }
    }

    void serve(Worker* worker) {
        this_worker = worker;
        std::unique_lock lock(mutex);
        ++started_;
        ready_.notify_one();
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            Job& job = *queue_.front();
            run(job, take(job, lock), lock);
        }
    }

    std::vector<std::unique_ptr<Worker>> workers_;
    std::deque<Job*> queue_;
    std::condition_variable work_;
    std::size_t started_ = 0;
    std::condition_variable ready_;
};

// Set in the child of a fork.
bool alone = false;

// The pool, or none when this machine has a single thread, none could be
// started, or this is the child of a fork. Reached from a static pointer, so that it is neither destroyed
// nor reported as leaked.
Pool* the_pool() {
    if (alone) return nullptr;
    static Pool* const pool = [] () -> Pool* {
        if (worker_count() < 2) return nullptr;
        auto made = std::make_unique<Pool>();
        if (!made->has_workers()) return nullptr;
        return made.release();
    }();
    return pool;
}

// Arenas lent to threads that are no pool worker, kept for the next call:
// as many as such threads have used at the same time.
struct SpareArenas {
    std::mutex mutex;
    std::vector<std::unique_ptr<JsonArena>> arenas;
};

SpareArenas& spare_arenas() {
    static SpareArenas* const spares = new SpareArenas;
    return *spares;
}

}  // namespace

std::size_t worker_count() {
    static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

void run_indexed(std::size_t count, const std::function<void(std::size_t)>& task) {
    Pool* pool = count > 1 ? the_pool() : nullptr;
    if (pool == nullptr) {
        for (std::size_t i = 0; i < count; ++i) task(i);
        return;
    }
    Job job;
    job.count = job.limit = count;
    job.task = &task;
    std::unique_lock lock(pool->mutex);
    pool->submit(job, lock);
    // This thread takes its own call's tasks too, then waits for the ones
    // other threads took.
    while (job.takeable()) pool->run(job, pool->take(job, lock), lock);
    job.progress.wait(lock, [&] { return job.running == 0; });
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::exception_ptr> failures(count);
    run_indexed(count, [&](std::size_t i) { failures[i] = attempt([&] { task(i); }).failure(); });
    rethrow_first(failures);
}

void rethrow_first(const std::vector<std::exception_ptr>& failures) {
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

void read_ahead(std::size_t count, std::size_t ahead, const std::function<std::string(std::size_t)>& read,
                const std::function<void(std::size_t, std::string)>& use) {
    Pool* pool = count > 1 ? the_pool() : nullptr;
    if (pool == nullptr) {
        for (std::size_t i = 0; i < count; ++i) use(i, read(i));
        return;
    }
    struct Slot {
        Outcome<std::string> piece;
        bool ready = false;
    };
    std::vector<Slot> slots(count);
    Job job;
    job.count = count;
    job.limit = std::min(count, std::max<std::size_t>(1, ahead));
    // Readers are woken every `step` pieces.
    const std::size_t step = std::max<std::size_t>(1, ahead / 4);
    const std::function<void(std::size_t)> reader = [&](std::size_t i) {
        Outcome<std::string> piece = attempt([&] { return read(i); });
        std::lock_guard lock(pool->mutex);
        slots[i].piece = std::move(piece);
        slots[i].ready = true;
    };
    job.task = &reader;
    std::unique_lock lock(pool->mutex);
    pool->submit(job, lock);
    Outcome<void> outcome = attempt([&] {
        for (std::size_t i = 0; i < count; ++i) {
            Outcome<std::string> piece;
            if (job.next == i) {
                // Not begun: read here, so that this thread never waits for a
                // reader that has not started.
                pool->take(job, lock, false);
                lock.unlock();
                piece = attempt([&] { return read(i); });
            } else {
                job.progress.wait(lock, [&] { return slots[i].ready; });
                piece = std::move(slots[i].piece);
                lock.unlock();
            }
            use(i, std::move(piece).get());
            lock.lock();
            const std::size_t limit = std::min(count, i + 1 + ahead);
            if (limit == count || (i + 1) % step == 0) pool->raise_limit(job, limit, lock);
        }
    });
    if (!lock.owns_lock()) lock.lock();
    pool->close(job, lock);
    job.progress.wait(lock, [&] { return job.running == 0; });
    lock.unlock();
    outcome.get();
}

void run_alone_after_fork() { alone = true; }

JsonArena& borrow_scratch_arena() {
    if (this_worker != nullptr) {
        Worker& worker = *this_worker;
        if (!worker.arena) worker.arena = std::make_unique<JsonArena>();
        return *worker.arena;
    }
    SpareArenas& spares = spare_arenas();
    {
        std::lock_guard lock(spares.mutex);
        if (!spares.arenas.empty()) {
            JsonArena& arena = *spares.arenas.back().release();
            spares.arenas.pop_back();
            return arena;
        }
    }
    return *new JsonArena();
}

void return_scratch_arena(JsonArena& arena) {
    arena.reset();
    if (this_worker != nullptr) return;
    std::unique_ptr<JsonArena> owned(&arena);
    SpareArenas& spares = spare_arenas();
    std::lock_guard lock(spares.mutex);
    spares.arenas.push_back(std::move(owned));
}

}  // namespace corvane
