/*
 * Writes files, and runs queued jobs on worker threads. submit adds a job to the back of a shared
 * queue, run takes jobs from the front on a worker, and finish lets the workers empty the queue
 * before joining them. One mutex guards the queue, the done flag and the first failure. Submit
 * nothing after finish, because no worker is left to run it.
 */
#include "writer_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "core/error.h"

namespace corvane::bench::gen {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a failed last write shows in the state tested next.
    out.close();
    if (!out) fail(fmt::format("writing {}", path.string()));
}

WriterPool::WriterPool(unsigned threads) {
    threads = std::max(1u, threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

WriterPool::~WriterPool() {
    try {
        finish();
    } catch (...) {
    }
}

void WriterPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    // With 4 threads this blocks at 8 waiting jobs; running ones are not counted.
    room_.wait(lock, [&] { return jobs_.size() < 2 * workers_.size(); });
    jobs_.push_back(std::move(job));
    ready_.notify_one();
}

void WriterPool::finish() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    ready_.notify_all();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    // Clearing the failure keeps a second finish, such as the destructor's, from throwing it
    // again.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WriterPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return done_ || !jobs_.empty(); });
            // Empty here means done_ is set, so jobs queued before finish still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            room_.notify_one();
        }
        try {
            job();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
        }
    }
}

}  // namespace corvane::bench::gen
