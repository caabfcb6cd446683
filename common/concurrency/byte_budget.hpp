#pragma once

// A budget of bytes that work takes a share of before it starts and gives
// back when it ends, so large jobs do not run side by side without limit
// while small ones pass freely. A share larger than the whole budget waits
// until it is the only one held. Shares are granted in the order they were
// asked for, so a large one is never passed over for good by small ones.
//
//   static ByteBudget budget(512 << 20);
//   const auto share = budget.take(file_size);  // waits while others hold too much

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvo::common {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t bytes) : bytes_(bytes) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Held until it goes away.
  class Share {
   public:
    Share(Share&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Share& operator=(Share&&) = delete;
    ~Share() {
      if (budget_) budget_->give_back(bytes_);
    }

   private:
    friend class ByteBudget;
    Share(ByteBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ByteBudget* budget_;
    std::uint64_t bytes_;
  };

  // Adds `bytes` to a share already held when they fit beside every share
  // held now; never waits. False, and the share as it was, when they do not.
  bool try_grow(Share& share, std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    if (share.budget_ != this || bytes > bytes_ || held_ > bytes_ - bytes) return false;
    held_ += bytes;
    share.bytes_ += bytes;
    return true;
  }

  // Waits until the shares asked for before it are granted and it fits
  // beside those held (or, for one larger than the budget, none is held).
  Share take(std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    freed_.wait(lock, [&] {
      return ticket == serving_ && (held_ == 0 || (bytes <= bytes_ && held_ <= bytes_ - bytes));
    });
    held_ += bytes;
    ++serving_;
    lock.unlock();
    freed_.notify_all();
    return Share(this, bytes);
  }

 private:
  void give_back(std::uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
    }
    freed_.notify_all();
  }

  const std::uint64_t bytes_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t held_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tarvo::common
