#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace velloma {

// The shared cancel flag of the compression commands. Besides the raised/clear state it
// counts cancels, so a job started after a cancel is not ended by it even when an older job
// has not yet seen the flag.
class CancelFlag {
  public:
    // Raises the flag for every job started before this call.
    void raise() {
        cancels_.fetch_add(1, std::memory_order_relaxed);
        raised_.store(true, std::memory_order_relaxed);
    }
    // Clears the flag for a new job and answers the job's starting point.
    std::uint64_t clear_for_new_job() {
        raised_.store(false, std::memory_order_relaxed);
        return cancels_.load(std::memory_order_relaxed);
    }
    bool raised() const { return raised_.load(std::memory_order_relaxed); }
    std::uint64_t cancels() const { return cancels_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> raised_{false};
    std::atomic<std::uint64_t> cancels_{0};
};

// What a job polls: cancelled once a cancel was raised after the job started.
class CancelToken {
  public:
    CancelToken() = default;  // never cancelled
    CancelToken(std::shared_ptr<const CancelFlag> flag, std::uint64_t start)
        : flag_(std::move(flag)), start_(start) {}

    bool cancelled() const { return flag_ && flag_->cancels() > start_; }

  private:
    std::shared_ptr<const CancelFlag> flag_;
    std::uint64_t start_ = 0;
};

}  // namespace velloma
