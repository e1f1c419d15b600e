#pragma once
// Writing the files of a world: archives are compressed and written on worker
// threads while the next content is made.
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::bench::gen {

// Writes `bytes` to `path`, creating missing folders. Throws Error on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Runs jobs on a few threads; at most two jobs per thread wait at a time.
class WriterPool {
public:
    explicit WriterPool(unsigned threads);
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;
    // Waits for the jobs still queued; a failure is dropped.
    ~WriterPool();

    // Queues a job, waiting while the queue is full.
    void submit(std::function<void()> job);

    // Waits for every job; rethrows the first failure.
    void finish();

private:
    void run();

    std::vector<std::thread> workers_;
    std::deque<std::function<void()>> jobs_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    bool done_ = false;
    std::exception_ptr failure_;
};

}  // namespace corvane::bench::gen
