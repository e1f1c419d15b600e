#include "storage/decode_budget.h"

#include <algorithm>
#include <utility>

namespace corvane {

DecodeReservation::DecodeReservation(DecodeReservation&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}

DecodeReservation& DecodeReservation::operator=(DecodeReservation&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void DecodeReservation::grow(std::uint64_t more) {
    if (more == 0) return;
    if (budget_ == nullptr) budget_ = &process_decode_budget();
    budget_->take(bytes_, more);
    bytes_ += more;
}

void DecodeReservation::resize(std::uint64_t total) {
    if (total > bytes_) {
        grow(total - bytes_);
    } else if (total < bytes_) {
        budget_->give(bytes_, bytes_ - total);
        bytes_ = total;
    }
}

void DecodeReservation::release() { resize(0); }

std::uint64_t DecodeBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::uint64_t DecodeBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void DecodeBudget::take(std::uint64_t held, std::uint64_t more) {
    std::unique_lock lock(mutex_);
    if (held == 0) {
        // A new holder waits while bytes are missing and anybody holds some:
        // some holder always goes on (see below) and gives back in the end.
        freed_.wait(lock, [&] { return used_ + more <= limit_ || holders_ == 0; });
        ++holders_;
    } else {
        // A holder waits only while another holder goes on; when all the
        // others wait, it goes on beyond the limit.
        while (used_ + more > limit_ && holders_ - waiting_holders_ > 1) {
            ++waiting_holders_;
            freed_.wait(lock);
            --waiting_holders_;
        }
    }
    used_ += more;
    peak_ = std::max(peak_, used_);
}

void DecodeBudget::give(std::uint64_t held, std::uint64_t less) {
    {
        std::lock_guard lock(mutex_);
        used_ -= less;
        if (less == held) --holders_;
    }
    freed_.notify_all();
}

DecodeBudget& process_decode_budget() {
    static DecodeBudget budget(process_decode_budget_size);
    return budget;
}

}  // namespace corvane
