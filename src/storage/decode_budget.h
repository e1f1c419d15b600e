#pragma once
// The bound on the memory that decoding archives takes in the whole process.
//
// Every decode charges what it holds (the archive's bytes, the decoded
// contents as they grow, the decompression context) to one budget, and so
// does a reader that keeps decoded bytes for a short while (the workers of a
// parallel read, the scan's reads of saves). What a world storage keeps
// decoded is bounded by the storage itself and is no longer charged.
//
// A charge that does not fit waits until other holders give bytes back. A
// holder that waits never gives back, so a charge that every other holder
// waits for goes ahead beyond the limit: at most one holder is past it at a
// time, so the memory held is at most the limit plus one archive's decode,
// whatever the number of threads; and a lone decode never waits. A thread
// must not wait for a new charge while it still holds another one of its
// own that only it would give back.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvane {

class DecodeBudget;

// Bytes charged to a budget, given back when it is destroyed.
class DecodeReservation {
public:
    DecodeReservation() = default;
    explicit DecodeReservation(DecodeBudget& budget) : budget_(&budget) {}
    DecodeReservation(DecodeReservation&& other) noexcept;
    DecodeReservation& operator=(DecodeReservation&& other) noexcept;
    DecodeReservation(const DecodeReservation&) = delete;
    DecodeReservation& operator=(const DecodeReservation&) = delete;
    ~DecodeReservation() { release(); }

    std::uint64_t bytes() const { return bytes_; }
    // Charges `more` bytes, waiting as the budget says.
    void grow(std::uint64_t more);
    // Charges or gives back bytes so that `total` are held.
    void resize(std::uint64_t total);
    // Gives every byte back.
    void release();

private:
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
};

class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t limit) : limit_(limit) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    std::uint64_t limit() const { return limit_; }
    // Bytes charged now.
    std::uint64_t in_use() const;
    // The most bytes charged at any moment so far.
    std::uint64_t peak() const;

private:
    friend class DecodeReservation;
    // Charges `more` bytes to a reservation that holds `held` bytes.
    void take(std::uint64_t held, std::uint64_t more);
    // Gives back `less` bytes of a reservation that holds `held` bytes.
    void give(std::uint64_t held, std::uint64_t less);

    const std::uint64_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
    std::uint64_t peak_ = 0;
    // Reservations holding bytes, and how many of those wait to grow.
    std::uint64_t holders_ = 0;
    std::uint64_t waiting_holders_ = 0;
};

// The process's budget: 256 MiB. The largest real map archive decodes to
// 11 MB and a full 32 x 32 block to about 33 MB, so tens of real archives
// fit at once, while many hostile ones on every core together stay at
// 256 MiB plus one archive's bound (zzip_max_archive_size, 64 MiB), well
// under 512 MiB.
inline constexpr std::uint64_t process_decode_budget_size = std::uint64_t{256} * 1024 * 1024;
DecodeBudget& process_decode_budget();

}  // namespace corvane
